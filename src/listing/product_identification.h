// The "identify" action of the draft-generation command: what product a
// new or re-run draft shows, stored at the fact stage before any copy is
// asked for. With photos the first one is recognised by the vision model,
// or an earlier recognition of the same photo content and vision model is
// taken from the recognition cache (no model call then); when the vision
// model read no model number, identity discovery compares web pictures of
// candidates with the photo. Without photos the seller's typed name and
// category stand. Vision, discovery and key problems never fail the
// action: they become the recognition error or review reasons, and the
// draft waits at IDENTIFICATION_BLOCKED.
//
// Blocking: at most one recognition call, plus the search, downloads and
// one verification call of a discovery, on the caller's thread. Writes the
// recognition cache on its connection; the row is written by the frame.
#pragma once

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/draft_request.h"
#include "listing/identity_discovery.h"
#include "listing/web_reference_services.h"

namespace lumora::listing {

// Discovery confidence from which a selected model is taken over.
inline constexpr double kVerifiedIdentityConfidence = 0.92;

// Takes the discovery's selected model (and its brand, when not blank) into
// the product when its confidence is at least 0.92 and the model is not
// blank; answers whether it did. Otherwise nothing changes.
bool apply_verified_identity(ai_tasks::RecognizedListingPhoto& product, const IdentityDiscovery& discovery);

// The identify row (insert or update, fifteen parameters) and its audit
// event. Fails on a recognition-cache read error or a failed cache write.
Result<DraftRowWrite> identify_listing_product(db::DbConnection& connection, const DraftRequest& request,
                                               const WebReferenceServices& services);

}  // namespace lumora::listing
