/*
 * Extracts the input size and output name from a serialized ONNX model by walking its
 * protocol-buffer fields directly. The outer message yields the graph, and the graph yields
 * weights, inputs and outputs, from which the picture input is chosen once the whole graph has
 * been walked. Nested messages are handled as views into the caller's bytes, so those bytes must
 * stay alive during the call; the result owns its string and does not depend on them afterwards.
 */
#include "imaging/onnx_model_facts.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace lumora::imaging {
namespace {

// Field numbers of the ONNX messages read here.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kTensorName = 8;
// Field numbers count within their own message, so the repeated 1s and 2s below do not clash.
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorTypeShape = 2;
constexpr std::uint32_t kShapeDimension = 1;
constexpr std::uint32_t kDimensionValue = 1;

// The low three bits of a field's key. Other values, such as the old group markers 3 and 4, are
// treated as damage.
enum class WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// Fixed-width fields report just their number and type; their contents are skipped.
struct ProtoField {
  std::uint32_t number = 0;
  WireType type = WireType::kVarint;
  std::uint64_t varint = 0;
  std::string_view bytes;  // kLength only
};

// Walks the fields of one message, in file order.
class ProtoReader {
 public:
  explicit ProtoReader(std::string_view message) : rest_(message) {}

  // The next field; nothing at the end; failed_ is set on damage.
  std::optional<ProtoField> next() {
    if (rest_.empty() || failed_) return std::nullopt;
    auto key = varint();
    if (!key) return damaged();
    ProtoField field;
    // A key byte of 0x3A is 58: 58 >> 3 gives field 7 and 58 & 7 gives type 2, which in the outer
    // message is the graph.
    field.number = static_cast<std::uint32_t>(*key >> 3);
    field.type = static_cast<WireType>(*key & 7);
    switch (field.type) {
      case WireType::kVarint: {
        auto value = varint();
        if (!value) return damaged();
        field.varint = *value;
        return field;
      }
      case WireType::kFixed64:
        if (!skip(8)) return damaged();
        return field;
      case WireType::kFixed32:
        if (!skip(4)) return damaged();
        return field;
      case WireType::kLength: {
        auto length = varint();
        // The length comes from the file, so it is compared with what remains before the view is
        // cut.
        if (!length || *length > rest_.size()) return damaged();
        field.bytes = rest_.substr(0, *length);
        rest_.remove_prefix(*length);
        return field;
      }
    }
    // Reached by wire types the switch does not list, whose size is unknown and which therefore
    // cannot be skipped.
    return damaged();
  }

  bool failed() const { return failed_; }

 private:
  // Seven bits per byte, lowest group first, with the top bit meaning that more follows: 0xAC 0x02
  // is 44 + (2 << 7) = 300. Fails when the bytes run out or a tenth byte still asks for more.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !rest_.empty(); shift += 7) {
      const auto byte = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  bool skip(std::size_t count) {
    if (rest_.size() < count) return false;
    rest_.remove_prefix(count);
    return true;
  }
  // The flag makes later next() calls stop as well, and lets a caller tell damage from a normal
  // end, since both return nothing.
  std::optional<ProtoField> damaged() {
    failed_ = true;
    return std::nullopt;
  }

  std::string_view rest_;
  bool failed_ = false;
};

// The first length-delimited field of that number in the message.
std::string_view first_bytes(std::string_view message, std::uint32_t number) {
  ProtoReader reader(message);
  while (auto field = reader.next()) {
    if (field->number == number && field->type == WireType::kLength) return field->bytes;
  }
  return {};
}

std::string_view value_info_name(std::string_view value_info) { return first_bytes(value_info, kValueInfoName); }

// The fixed dimensions of a value's tensor shape, 0 for an open one.
std::vector<std::int64_t> dimensions(std::string_view value_info) {
  std::vector<std::int64_t> out;
  const std::string_view shape = first_bytes(first_bytes(first_bytes(value_info, kValueInfoType), kTypeTensor),
                                             kTensorTypeShape);
  ProtoReader reader(shape);
  while (auto field = reader.next()) {
    if (field->number != kShapeDimension || field->type != WireType::kLength) continue;
    // A named dimension has no number and stays 0 but still takes its place, so a shape with an
    // open batch and 3 x 320 x 320 reads as 0, 3, 320, 320.
    std::int64_t value = 0;
    ProtoReader dimension(field->bytes);
    while (auto part = dimension.next()) {
      if (part->number == kDimensionValue && part->type == WireType::kVarint) {
        value = static_cast<std::int64_t>(part->varint);
      }
    }
    out.push_back(value);
  }
  return out;
}

Result<OnnxModelFacts> not_onnx(std::string_view why) {
  return fail("模型文件不是有效的 ONNX 格式（" + std::string(why) + "）");
}

}  // namespace

Result<OnnxModelFacts> read_onnx_model_facts(std::string_view model_bytes) {
  ProtoReader model(model_bytes);
  std::string_view graph;
  // Walks to the end even after the graph is found, so damage behind it is noticed too; if the
  // field repeats, the last one counts.
  while (auto field = model.next()) {
    if (field->number == kModelGraph && field->type == WireType::kLength) graph = field->bytes;
  }
  if (model.failed()) return not_onnx("文件结构损坏");
  if (graph.empty()) return not_onnx("没有计算图");

  // Older models list their weights among the inputs too; the first input
  // that is not a weight is the picture.
  std::set<std::string_view> weights;
  // Inputs are only collected here, because a weight that rules one out may come later in the
  // graph.
  std::vector<std::string_view> inputs;
  std::string_view first_output;
  ProtoReader reader(graph);
  while (auto field = reader.next()) {
    if (field->type != WireType::kLength) continue;
    if (field->number == kGraphInitializer) weights.insert(first_bytes(field->bytes, kTensorName));
    if (field->number == kGraphInput) inputs.push_back(field->bytes);
    if (field->number == kGraphOutput && first_output.empty()) first_output = value_info_name(field->bytes);
  }
  if (reader.failed()) return not_onnx("计算图损坏");
  // The first input that is not a weight decides the result, good or bad; later ones are not
  // examined.
  for (std::string_view input : inputs) {
    if (weights.contains(value_info_name(input))) continue;
    const std::vector<std::int64_t> dims = dimensions(input);
    if (dims.size() != 4) return not_onnx("输入不是 [N, C, H, W] 张量");
    if (first_output.empty()) return not_onnx("没有输出");
    // A side outside 1 to 4096 becomes 0, the same as an open one, so 320 stays 320 and 5000 gives
    // 0. The range also keeps the cast within int.
    auto side = [](std::int64_t value) { return value > 0 && value <= 4096 ? static_cast<int>(value) : 0; };
    return OnnxModelFacts{side(dims[2]), side(dims[3]), std::string(first_output)};
  }
  // Reached when the graph has no inputs or when each of them is a weight.
  return not_onnx("没有输入");
}

}  // namespace lumora::imaging
