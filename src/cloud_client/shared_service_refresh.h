// The refresh of the shared image service: the cloud pass asks the cloud
// service ("/client/image-service") whether it lends this client a media
// API and, when it does with a key, stores record and key as the local copy
// (shared_image_service.h), whose address rule refuses an address that is
// neither https nor http on this machine. An answer that does not provide
// the service leaves the stored copy in use. An offer refused because its
// host now resolves into this machine or the local network also ends the
// use of a stored copy naming that same host (both files removed), so the
// status and the cost hint, which never resolve names, stop offering it.
//
// The same answer tells the client its customer id (a text "customerId" in
// the service object or at the answer's top level), which the identity
// keeps: the usage and knowledge syncs wait for it.
//
// The call carries the access token when one is saved, and is made without
// one too: it is the pass's one exchange that every configured client has,
// so the status and its last error say whether the service answers, and a
// service that wants a token says so with its 401.
//
// Thread-safety: any thread; files are written under their locks.
#pragma once

#include <string_view>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/cloud_transport.h"
#include "cloud_client/shared_image_service.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kImageServicePath = "/client/image-service";
inline constexpr std::string_view kDefaultSharedImageModel = "Kwai-Kolors/Kolors";
inline constexpr std::string_view kDefaultSharedEditModel = "Qwen/Qwen-Image-Edit-2509";
inline constexpr std::string_view kDefaultSharedImageMode = "quality";

// True when the options carry a token that is not blank: the knowledge
// sync, which fetches and sends the seller's data, needs one.
bool has_access_token(const CloudCallOptions& options);

// The request body: clientId, customerCode, customerId (null when none).
json::Value shared_service_request_body(const CloudIdentity& identity);

// The service object of an answer: its member "data" when present, else
// the whole answer.
const json::Value& shared_service_object(const json::Value& answer);

// The record a service object describes: each member that is a JSON text
// taken unchanged, any other taking its default (the settings' default
// media address, "Kwai-Kolors/Kolors", "", "Qwen/Qwen-Image-Edit-2509",
// "quality", "").
SharedImageService shared_image_service_from(const json::Value& service);

// Asks and stores. True when the service was provided with a key and both
// were stored; false when it was not provided or its key is blank. Errors:
// cloud_error_text of a failed call, the save's texts (an address refused
// among them), kSharedServiceHostRefused (after the stored copy of that
// host was removed), the identity's texts when a new customer id cannot be kept. The exchange is
// noted in `contacts`; a new customer id also goes into `identity`.
Result<bool> refresh_shared_image_service(const command::AppState& state, CloudIdentity& identity,
                                          const CloudCallOptions& options, CloudContactLog& contacts);

}  // namespace lumora::cloud_client
