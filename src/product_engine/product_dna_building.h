// Making product DNA and checking its main photo. The builders take the
// identity from an analysis or from a creative task's facts and measure
// nothing in the image: what measurement would fill stays absent and is
// named in `missing_evidence`. The check proves the main photo is a whole
// picture, a controlled asset inside the asset folder, and fingerprints it
// with SHA-256; only then can the DNA count as confirmed. Both builders
// mark the source photo's rights confirmed: giving the photo is the
// seller's statement. Stateless; safe on any thread (the check reads one
// file).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "product_engine/product_analysis_result.h"
#include "product_engine/product_dna.h"
#include "product_engine/product_fact.h"

namespace lumora::product_engine {

// The DNA of a new creative task: identity from the analysis (name, brand,
// model, category and material trimmed; colour and specification, and the
// material when blank, from its facts), the analysis's profile colours, the
// trimmed source reference as the main photo when it is not blank.
ProductDna build_product_dna_with_source_image(const ProductAnalysisResult& analysis,
                                               std::optional<std::string_view> source_ref);

// The DNA rebuilt from a stored task: name and category trimmed, everything
// else from the facts, no colours.
ProductDna build_product_dna_from_facts(std::string_view product_name, std::string_view category,
                                        std::span<const ProductFact> facts, std::optional<std::string_view> source_ref);

// The trimmed value of the first fact (in list order) that matches any
// candidate (tried in order): its key equal ignoring ASCII case, or its
// label containing the candidate. Empty when none matches.
std::string lookup_fact_value(std::span<const ProductFact> facts, std::span<const std::string_view> candidates);

// Checks the first primary photo under `assets_dir` (a whole JPEG, PNG or
// WebP, refused with the photo check's text naming it) and fingerprints it; on
// success sets its digest and `primary_image_hash`, drops
// "primary_image_hash" from `missing_evidence`, sets `confirmed` and
// `updated_at`. On failure returns the error text and leaves `dna` as it was.
Status validate_product_dna_images(ProductDna& dna, const std::filesystem::path& assets_dir);

// True when the name is not blank, the main photo's digest is known and a
// photo is both primary and cleared for use.
bool product_dna_is_confirmed(const ProductDna& dna);

}  // namespace lumora::product_engine
