/*
 * Turns JSON from the JD client's pages and its DevTools target list into typed records. Each
 * reader starts from a default record, lists the members it wants on a MemberReader and then asks
 * finish() whether a failure was kept. Lists of records pass another record reader to list(), so
 * an inner error travels outward unchanged. A record is returned only once finish() has succeeded,
 * so values filled in before a failure do not reach the caller.
 */
#include "desktop/jd_page_records.h"

#include <fmt/format.h>

#include "common/json/error.h"
#include "common/json/text_reader.h"

namespace lumora::desktop {
namespace {

// Reads the members of one JSON object by name; remembers the first failure
// so that a record's reader lists its members top to bottom and checks once.
class MemberReader {
 public:
  // A value that is no object sets the error at once; read() then returns before its lookup, so
  // find() is not called on a non-object.
  explicit MemberReader(const json::Value& value) : value_(value) {
    if (!value.is_object()) error_ = json::invalid_type(json::describe_found(value), "map");
  }

  void text(std::string_view key, std::string& out, bool required = false) {
    read(key, required, "a string", [&](const json::Value& member) {
      if (!member.is_string()) return false;
      out = member.as_string();
      return true;
    });
  }
  void flag(std::string_view key, bool& out, bool required = false) {
    read(key, required, "a boolean", [&](const json::Value& member) {
      if (!member.is_bool()) return false;
      out = member.as_bool();
      return true;
    });
  }
  void integer(std::string_view key, std::int64_t& out) {
    read(key, false, "i64", [&](const json::Value& member) {
      // Passing is_integer() is not enough: int_if() may still give none, and the member then
      // counts as one of the wrong type.
      auto number = member.is_integer() ? member.int_if() : std::nullopt;
      if (!number) return false;
      out = *number;
      return true;
    });
  }
  // A list whose every item `read_item` reads; the first unreadable item
  // makes the whole list, and the record, unreadable.
  template <class Item, class ReadItem>
  void list(std::string_view key, std::vector<Item>& out, ReadItem&& read_item) {
    read(key, false, "a sequence", [&](const json::Value& member) {
      if (!member.is_array()) return false;
      for (const json::Value& item : member.as_array()) {
        auto read_one = read_item(item);
        if (!read_one) {
          // Kept apart from error_ so that read() can report the item's own error instead of a
          // type error on the list.
          nested_error_ = read_one.error();
          return false;
        }
        // Items before a bad one are already in `out` when the list fails; the record's reader
        // drops them together with the record.
        out.push_back(std::move(*read_one));
      }
      return true;
    });
  }

  Status finish() const {
    if (error_) return fail(*error_);
    return {};
  }

 private:
  template <class Take>
  void read(std::string_view key, bool required, std::string_view expected, Take&& take) {
    // After a failure later members are not looked up, so the order of the calls decides which
    // error is reported. For {"timestamp":"x"} read_jd_session reports the missing `id`, not the
    // timestamp.
    if (error_) return;
    const json::Value* member = value_.find(key);
    // An absent optional member leaves `out` untouched, which is how the record keeps its default.
    if (member == nullptr) {
      if (required) error_ = json::missing_field(key);
      return;
    }
    if (take(*member)) return;
    // The item's error goes out without this list's key: a session lacking its id is reported as a
    // missing `id`, with no mention of `sessions`.
    if (nested_error_) {
      error_ = std::move(*nested_error_);
      return;
    }
    // A number with a fraction, or beyond the 64-bit range, is a type error too.
    error_ = fmt::format("{} for `{}`", json::invalid_type(json::describe_found(*member), expected), key);
  }

  // A reference, not a copy: the JSON value must outlive the reader.
  const json::Value& value_;
  std::optional<std::string> error_;
  std::optional<std::string> nested_error_;
};

}  // namespace

Result<JdSession> read_jd_session(const json::Value& value) {
  JdSession session;
  MemberReader reader(value);
  reader.text("id", session.id, /*required=*/true);
  reader.text("customerRef", session.customer_ref);
  reader.integer("newmsg", session.newmsg);
  reader.integer("timestamp", session.timestamp);
  reader.integer("sessionType", session.session_type);
  reader.text("app", session.app);
  reader.flag("customer", session.customer);
  LUMORA_TRY(reader.finish());
  return session;
}

Result<JdSessionProbe> read_jd_session_probe(const json::Value& value) {
  JdSessionProbe probe;
  MemberReader reader(value);
  reader.flag("ready", probe.ready, /*required=*/true);
  reader.list("sessions", probe.sessions, read_jd_session);
  reader.text("currentId", probe.current_id);
  reader.flag("editorReady", probe.editor_ready);
  reader.flag("sendReady", probe.send_ready);
  reader.text("merchantPin", probe.merchant_pin);
  reader.text("merchantApp", probe.merchant_app);
  reader.text("venderId", probe.vender_id);
  LUMORA_TRY(reader.finish());
  return probe;
}

Result<std::vector<CdpTarget>> read_cdp_target_list(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error().text());
  if (!parsed->is_array()) return fail(json::invalid_type(json::describe_found(*parsed), "a sequence"));
  std::vector<CdpTarget> targets;
  for (const json::Value& entry : parsed->as_array()) {
    CdpTarget target;
    MemberReader reader(entry);
    reader.text("url", target.url, /*required=*/true);
    reader.text("webSocketDebuggerUrl", target.web_socket_debugger_url, /*required=*/true);
    // The first bad entry ends the whole read and drops the targets gathered so far. Each entry
    // has its own reader, so no error carries over.
    LUMORA_TRY(reader.finish());
    targets.push_back(std::move(target));
  }
  return targets;
}

Result<JdMessage> read_jd_message(const json::Value& value) {
  JdMessage message;
  MemberReader reader(value);
  reader.text("externalId", message.external_id, /*required=*/true);
  reader.text("direction", message.direction, /*required=*/true);
  reader.text("text", message.text, /*required=*/true);
  reader.text("timestamp", message.timestamp);
  LUMORA_TRY(reader.finish());
  return message;
}

Result<JdMessageProbe> read_jd_message_probe(const json::Value& value) {
  JdMessageProbe probe;
  MemberReader reader(value);
  reader.flag("ready", probe.ready, /*required=*/true);
  reader.list("messages", probe.messages, read_jd_message);
  reader.text("currentCustomerRef", probe.current_customer_ref);
  LUMORA_TRY(reader.finish());
  return probe;
}

}  // namespace lumora::desktop
