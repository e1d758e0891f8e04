// The HTTP/1.1 wire of the fake servers: reading one request from a
// connected socket (Content-Length or chunked body), splitting a
// multipart/form-data body into its parts, and writing an answer with the
// framing a test asks for. Blocking calls on one socket; one thread per
// socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_openai_server.h"

namespace lumora::testing::wire {

// Reads the next request of the connection, keeping unread bytes in
// `buffer` for the next call. None at end of stream, on a socket error or
// on a malformed request.
std::optional<CapturedRequest> read_request(int socket, std::string& buffer);

// The parts of a multipart/form-data body with the boundary of its
// Content-Type; empty when the type is another one.
std::vector<CapturedPart> parse_multipart(std::string_view content_type, std::string_view body);

// Writes the answer with its framing; false when the peer went away.
bool write_answer(int socket, const FakeAnswer& answer);

// True when the connection must close after this answer (close-delimited,
// declared length, or the client asked for it).
bool closes_after(const CapturedRequest& request, const FakeAnswer& answer);

}  // namespace lumora::testing::wire
