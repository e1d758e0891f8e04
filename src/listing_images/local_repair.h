// The local repair of a listing image: the item's earlier text-free model
// layer (and, when the item keeps the product's own pixels, its verified
// cut-out), both inside the listing-assets folder, are fitted, composited and
// typeset again on this machine without another image-model call; the new
// PNG is measured and the item rewritten so that the hard gate judges it
// afresh. A repair that did not composite keeps the route and preservation
// mode of the image it retypeset.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::listing_images {

// On error the item is left exactly as it was (files already written stay).
Status repair_listing_image_locally(json::Value& item, std::string_view draft_id,
                                    const std::filesystem::path& listing_assets_dir);

}  // namespace lumora::listing_images
