/*
 * Turns the bytes of a socket into captured requests and fake answers into bytes. read_request
 * collects the head, then the body by chunks or by length, and passes the body to parse_multipart.
 * The caller's buffer is the state between calls: each step removes just what it used, and
 * whatever was received beyond that starts the next request. write_answer sends the head and the
 * framed body, and closes_after tells the caller whether the connection can carry another request.
 */
#include "fakes/fake_http_wire.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "common/text.h"
#include "net/http_status.h"

namespace lumora::testing::wire {

namespace {

// Compared with the buffer only while the end of a head or line is still missing, so the buffer
// can pass it by up to one read of 64 KiB.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

// Appends what the socket has; false at end of stream or on an error.
bool read_more(int socket, std::string& buffer) {
  char chunk[64 * 1024];
  while (true) {
    ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    // A signal can interrupt a blocking recv without any harm to the connection, so the read is
    // repeated. A result of 0 is the peer's orderly end.
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Makes sure `buffer` holds at least `size` bytes.
bool fill_to(int socket, std::string& buffer, std::size_t size) {
  // The buffer may end up with more than `size` bytes, since a read takes what is there; callers
  // remove only their share.
  while (buffer.size() < size) {
    if (!read_more(socket, buffer)) return false;
  }
  return true;
}

// Reads up to and including the next CRLF from `buffer` (reading more as
// needed); the line without its CRLF.
std::optional<std::string> take_line(int socket, std::string& buffer) {
  std::size_t end;
  // Searches the whole buffer after every read, so a CRLF split between two reads is still found.
  while ((end = buffer.find("\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || !read_more(socket, buffer)) return std::nullopt;
  }
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 2);
  return line;
}

// Decodes chunk by chunk until the one of size zero. "5;x=1", "hello", "0" and an empty line, each
// ended by CRLF, give the body "hello". Sizes are hexadecimal: "1a" means 26 bytes.
std::optional<std::string> read_chunked_body(int socket, std::string& buffer) {
  std::string body;
  while (true) {
    auto size_line = take_line(socket, buffer);
    if (!size_line) return std::nullopt;
    std::string_view size_text = *size_line;
    if (auto semicolon = size_text.find(';'); semicolon != std::string_view::npos) {
      size_text = size_text.substr(0, semicolon);
    }
    std::size_t size = 0;
    auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (error != std::errc() || size_text.empty()) return std::nullopt;
    if (size == 0) {
      // Trailer lines up to the empty one.
      while (true) {
        auto trailer = take_line(socket, buffer);
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
      }
    }
    // The extra 2 is the CRLF behind the chunk's data: it must have arrived before the erase below
    // drops it, but it is not appended to the body.
    if (body.size() + size > kMaxBodyBytes || !fill_to(socket, buffer, size + 2)) return std::nullopt;
    body.append(buffer, 0, size);
    buffer.erase(0, size + 2);
  }
}

// The result is a view into `header`, with backslash escapes still in it, and is empty when the
// parameter is not found. The name must stand at the start or after ';' or a space, so looking for
// "name" passes over the end of "filename=".
std::string_view header_param(std::string_view header, std::string_view name) {
  // Finds name="value" or name=value in a header's parameters.
  std::size_t at = 0;
  while ((at = header.find(name, at)) != std::string_view::npos) {
    bool starts_word = at == 0 || header[at - 1] == ';' || header[at - 1] == ' ';
    std::size_t after = at + name.size();
    if (starts_word && after < header.size() && header[after] == '=') {
      std::string_view rest = header.substr(after + 1);
      if (!rest.empty() && rest.front() == '"') {
        // Index 0 is the opening quote. A backslash skips the character after it, so an escaped
        // quote does not end the value. For "ab" in quotes `close` stops at 3 and the two
        // characters before it are returned; without a closing quote the value runs to the end.
        std::size_t close = 1;
        while (close < rest.size() && rest[close] != '"') close += rest[close] == '\\' ? 2 : 1;
        return rest.substr(1, std::min(close, rest.size()) - 1);
      }
      return rest.substr(0, rest.find(';'));
    }
    at = after;
  }
  return {};
}

// Drops each backslash and keeps the character after it; a backslash at the very end has nothing
// to escape and stays.
std::string unescape_quoted(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error; otherwise SIGPIPE could end the test process.
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::optional<CapturedRequest> read_request(int socket, std::string& buffer) {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || !read_more(socket, buffer)) return std::nullopt;
  }
  // A view into `buffer`: method, target and headers must be copied out before the erase below
  // invalidates it.
  std::string_view head = std::string_view(buffer).substr(0, head_end);
  CapturedRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  // The target lies between the first and the last space. In "POST /v1 HTTP/1.1" these are at 4
  // and 8, which leaves the three characters "/v1". With a single space both positions are equal
  // and the request is refused.
  std::size_t second_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || second_space <= first_space) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // line_end points at the CRLF before the next header line, so each line starts 2 further on. A
  // head with only a request line has no CRLF and skips the loop.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    std::size_t next = head.find("\r\n", line_end + 2);
    std::string_view line = head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                    : next - line_end - 2);
    if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    line_end = next;
  }
  // The 4 bytes are the blank line; the buffer now begins with the body.
  buffer.erase(0, head_end + 4);

  // Chunked coding goes before Content-Length, as HTTP/1.1 requires when both are given. With
  // neither header the body is empty and nothing is read, since waiting for bytes could block
  // forever.
  auto encoding = request.header("Transfer-Encoding");
  if (encoding && ascii_lower(*encoding).find("chunked") != std::string::npos) {
    auto body = read_chunked_body(socket, buffer);
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  } else if (auto length_text = request.header("Content-Length")) {
    std::size_t length = 0;
    auto [end, error] = std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
    if (error != std::errc() || length > kMaxBodyBytes || !fill_to(socket, buffer, length)) return std::nullopt;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
  }
  if (auto type = request.header("Content-Type")) request.parts = parse_multipart(*type, request.body);
  return request;
}

// Walks from delimiter to delimiter, with `at` on the two dashes of the current one. The first
// part that lacks its blank line or a following delimiter ends the walk; parts already found are
// returned.
std::vector<CapturedPart> parse_multipart(std::string_view content_type, std::string_view body) {
  std::vector<CapturedPart> parts;
  if (!ascii_lower(content_type).starts_with("multipart/form-data")) return parts;
  std::string_view boundary = header_param(content_type, "boundary");
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t start = at + delimiter.size();
    if (body.substr(start, 2) == "--") break;  // the closing delimiter
    start += 2;                                 // CRLF after the delimiter
    std::size_t head_end = body.find("\r\n\r\n", start);
    std::size_t next = body.find("\r\n" + delimiter, start);
    // A blank line found beyond the next delimiter belongs to a later part, so this part has no
    // complete head.
    if (head_end == std::string_view::npos || next == std::string_view::npos || head_end > next) break;
    CapturedPart part;
    std::string_view head = body.substr(start, head_end - start);
    std::size_t line_start = 0;
    while (line_start <= head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                          : line_end - line_start);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = ascii_lower(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = unescape_quoted(header_param(value, "name"));
          // Separates a file from a plain field: file_name is assigned only when the parameter is
          // present, even if its value is empty.
          if (value.find("filename=") != std::string_view::npos) {
            part.file_name = unescape_quoted(header_param(value, "filename"));
          }
        } else if (name == "content-type") {
          part.content_type = std::string(value);
        }
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    // Ends before the CRLF that precedes the delimiter, because that line break is part of the
    // framing. Other line breaks in the data are kept.
    part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
    parts.push_back(std::move(part));
    at = next + 2;
  }
  return parts;
}

bool write_answer(int socket, const FakeAnswer& answer) {
  std::string head = "HTTP/1.1 " + net::status_text(static_cast<std::uint16_t>(answer.status)) + "\r\n";
  if (!answer.content_type.empty()) head += "Content-Type: " + answer.content_type + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  switch (answer.framing) {
    case FakeAnswer::Framing::kContentLength:
      // declared_length replaces only the number in the header; the body is still sent whole. A
      // test can so announce 100 bytes and deliver 10.
      head += "Content-Length: " + std::to_string(answer.declared_length.value_or(answer.body.size())) + "\r\n";
      break;
    case FakeAnswer::Framing::kChunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case FakeAnswer::Framing::kClose:
      head += "Connection: close\r\n";
      break;
  }
  head += "\r\n";
  if (!send_all(socket, head)) return false;
  // Under kClose the body has no end mark, so the client sees its end only when the caller closes
  // the socket.
  if (answer.framing != FakeAnswer::Framing::kChunked) return send_all(socket, answer.body);

  constexpr std::size_t kChunk = 64 * 1024;
  std::string_view rest = answer.body;
  char size_text[32];
  // A body of 70000 bytes goes out as chunks of 65536 and 4464, with the size lines "10000" and
  // "1170". An empty body skips the loop and sends just the final zero chunk, which has to be
  // written once only.
  while (!rest.empty()) {
    std::string_view chunk = rest.substr(0, kChunk);
    rest.remove_prefix(chunk.size());
    auto [end, error] = std::to_chars(size_text, size_text + sizeof size_text, chunk.size(), 16);
    std::string frame(size_text, end);
    frame += "\r\n";
    if (!send_all(socket, frame) || !send_all(socket, chunk) || !send_all(socket, "\r\n")) return false;
  }
  return send_all(socket, "0\r\n\r\n");
}

bool closes_after(const CapturedRequest& request, const FakeAnswer& answer) {
  // A declared length closes the connection even if it equals the body's size: after a wrong one
  // the client could not tell where the next answer starts.
  if (answer.framing == FakeAnswer::Framing::kClose || answer.declared_length) return true;
  auto connection = request.header("Connection");
  return connection && ascii_lower(*connection) == "close";
}

}  // namespace lumora::testing::wire
