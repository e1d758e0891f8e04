/*
 * Turns a task's facts into web search keywords and files the pictures that pass verification as
 * materials and source images. One loaded copy of the task is carried through the run: candidates
 * gain an id, a host and a file while downloading, the vision verdicts are matched back to them by
 * that id, and accepted ones are written into the copy. A stage that finds nothing saves a note
 * and ends the run, while a failed search or verification returns before any save. The timestamp
 * read at loading is kept aside, because saving stamps a new one.
 */
#include "image_studio/reference_research.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "ai_tasks/vision/reference_verification.h"
#include "common/text.h"
#include "common/time_text.h"
#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "listing/listing_photo_import.h"
#include "listing/reference_download.h"
#include "listing/review_reasons.h"
#include "listing/web_image_search.h"

namespace lumora::image_studio {
namespace {

// Counts the colours too: three colour terms leave room for one component, and a task without a
// usable colour can use four components.
constexpr std::size_t kMaxAppearanceTerms = 4;
constexpr std::size_t kMaxColourTerms = 3;
constexpr std::size_t kMaxTermChars = 6;

constexpr std::string_view kNoteTooFewFacts =
    "商品资料太少（没有名称、类目、颜色或外观特征），无法生成可用的检索关键词。";
constexpr std::string_view kNoteNothingFound =
    "没有检索到与这款商品有关的公开素材。整套图会用你的实拍图推导缺少的角度，并明确标注哪些画面是 AI 示意图。";
constexpr std::string_view kNoteNothingDownloaded =
    "检索到的候选素材都无法下载，整套图会用你的实拍图推导缺少的角度。";
constexpr std::string_view kNoteNothingVerified =
    "检索到的候选素材都没有通过“和实拍图是同一款”的核验，已全部丢弃；这套图只会用你实拍图里有的角度，其余角度会标注为 "
    "AI 推导示意图。";

// Only materials of these four provenances count towards kResearchedMaterialsEnough, so the
// seller's own photos (kUserPhoto) never keep a run from searching.
bool is_researched(ImageStudioProvenance provenance) {
  return provenance == ImageStudioProvenance::kOfficial || provenance == ImageStudioProvenance::kEcommerce ||
         provenance == ImageStudioProvenance::kVideo || provenance == ImageStudioProvenance::kPublicWeb;
}

// The colour split at spaces and at + , / | 、 ＋ ，.
std::vector<std::string> colour_pieces(std::string_view colour) {
  // Starts with one empty piece so that back() is valid from the first character on. Neighbouring
  // separators leave empty pieces: "红, 白" gives "红", "" and "白", and take_term drops the empty
  // one.
  std::vector<std::string> pieces(1);
  std::size_t offset = 0;
  while (offset < colour.size()) {
    const Utf8Char c = decode_utf8_at(colour, offset);
    const char32_t cp = c.code_point;
    // A byte sequence that does not decode is never a separator; it stays in the current piece
    // unchanged.
    const bool separator = c.valid && (cp == U' ' || cp == U'+' || cp == U',' || cp == U'/' || cp == U'|' ||
                                       cp == U'\u3001' || cp == U'\uFF0B' || cp == U'\uFF0C');
    if (separator) {
      pieces.emplace_back();
    } else {
      pieces.back().append(colour.substr(offset, c.length));
    }
    offset += c.length;
  }
  return pieces;
}

// Adds the trimmed piece when it is a usable new term.
void take_term(std::vector<std::string>& terms, std::string_view piece) {
  const std::string term(trim(piece));
  // A term that is too long is dropped whole, not cut: seven characters are refused, six are kept.
  if (term.empty() || char_count(term) > kMaxTermChars) return;
  if (std::ranges::find(terms, term) != terms.end()) return;
  terms.push_back(term);
}

// The first user photo of the front, else the first user photo, else the
// task's photo; none when that choice is no readable picture.
std::optional<std::filesystem::path> seller_photo_of(const ImageStudioTask& task) {
  const ImageStudioSourceImage* chosen = nullptr;
  for (const ImageStudioSourceImage& image : task.source_images) {
    // An angle that normalize_angle_key does not know gives no value, which never equals "front",
    // so such a photo can only be picked by the second loop.
    if (image.source == "user_photo" && image.path && normalize_angle_key(image.angle) == "front") {
      chosen = &image;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const ImageStudioSourceImage& image : task.source_images) {
      if (image.source == "user_photo" && image.path) {
        chosen = &image;
        break;
      }
    }
  }
  const std::optional<std::string> path = chosen ? chosen->path : task.source_image_path;
  if (!path) return std::nullopt;
  // No value here does not stop the run: the verification is then called without a seller photo.
  auto checked = listing::check_listing_photo(*path);
  if (!checked) return std::nullopt;
  return checked->path;
}

// A search fills only the hit; download_candidates sets the id, host and local path, so these
// three are usable only on the candidates it returns.
struct Candidate {
  listing::ImageSearchResult hit;
  std::string id{};
  std::string host{};
  std::filesystem::path local_path{};
};

// Both members can be set at once, when one query failed and another found pictures. The caller
// looks at the failure only when there are no candidates.
struct SearchOutcome {
  std::vector<Candidate> candidates;
  std::optional<std::string> last_failure;
};

// Runs the queries one after the other and merges their hits, the first hit of an image address
// winning. A failed query is remembered and the next one still runs.
SearchOutcome search_candidates(const listing::WebReferenceServices& web, const std::vector<std::string>& queries) {
  SearchOutcome outcome;
  for (const std::string& query : queries) {
    auto hits = listing::search_web_images(web, query);
    if (!hits) {
      outcome.last_failure = hits.error();
    } else {
      for (listing::ImageSearchResult& hit : *hits) {
        const bool known = std::ranges::any_of(
            outcome.candidates, [&](const Candidate& candidate) { return candidate.hit.image_url == hit.image_url; });
        if (!known) outcome.candidates.push_back(Candidate{.hit = std::move(hit)});
      }
    }
    // Tested after a whole query, so the list may grow past the limit: 10 candidates plus 9 new
    // hits gives 19, and the remaining queries are not sent.
    if (outcome.candidates.size() >= kResearchCandidatesEnough) break;
  }
  return outcome;
}

// The first eight candidates, numbered by position, that pass the address
// check and download; the others are left out silently.
std::vector<Candidate> download_candidates(const listing::WebReferenceServices& web, std::vector<Candidate> found,
                                           const std::filesystem::path& folder) {
  std::vector<Candidate> downloaded;
  // The limit is on attempts, not on successes: if three of the first eight fail, five are
  // returned and the ninth is not tried.
  for (std::size_t n = 0; n < found.size() && n < kResearchDownloads; ++n) {
    Candidate& candidate = found[n];
    // The number is the position in the search result, so failures leave gaps: when the second
    // fails, the ids are candidate-1, candidate-3 and so on. Ids stay unique, which
    // accept_verdicts needs to find a picture again.
    candidate.id = fmt::format("candidate-{}", n + 1);
    auto host = listing::validate_online_reference_url(candidate.hit.image_url);
    if (!host) continue;
    auto saved = listing::download_reference_image(web, candidate.hit.image_url, folder);
    if (!saved) continue;
    candidate.host = std::move(*host);
    candidate.local_path = std::move(saved->local_path);
    downloaded.push_back(std::move(candidate));
  }
  return downloaded;
}

std::string joined_labels(const std::vector<std::string>& keys) {
  std::vector<std::string_view> labels;
  for (const std::string& key : keys) labels.push_back(angle_label(key));
  return fmt::format("{}", fmt::join(labels, "、"));
}

// The observed brand and model are the first non-blank ones among the accepted verdicts, in
// verdict order; they may come from different pictures.
struct Acceptance {
  std::vector<std::string> found_lines;
  std::optional<std::string> observed_brand;
  std::optional<std::string> observed_model;
};

// Files the accepted verdicts as materials and, for new angles, source images.
Acceptance accept_verdicts(ImageStudioTask& task, const ai_tasks::ReferenceVerdicts& verdicts,
                           const std::vector<Candidate>& downloaded) {
  Acceptance accepted;
  for (const ai_tasks::ReviewedListingReference& verdict : verdicts) {
    // The threshold itself passes: a confidence of 0.6 is accepted, 0.59 is not. A high confidence
    // does not help a verdict that denies the same product.
    if (!verdict.same_product || verdict.confidence < kResearchAcceptConfidence) continue;
    const std::optional<std::string_view> key = normalize_angle_key(verdict.angle);
    if (!key) continue;
    const auto candidate = std::ranges::find(downloaded, verdict.id, &Candidate::id);
    // The ids come back from the vision step, so a verdict naming none of the downloaded pictures
    // is skipped instead of being filed without a file.
    if (candidate == downloaded.end()) continue;

    if (!accepted.observed_brand && !is_blank(verdict.observed_brand)) {
      accepted.observed_brand = std::string(trim(verdict.observed_brand));
    }
    if (!accepted.observed_model && !is_blank(verdict.observed_model)) {
      accepted.observed_model = std::string(trim(verdict.observed_model));
    }
    const std::string path = candidate->local_path.string();
    auto& materials = task.knowledge.materials;
    // The path identifies a material, so a second verdict on the same picture, or a picture filed
    // by an earlier run, adds no second entry. Its observed brand and model were already taken
    // above.
    const bool known_path = std::ranges::any_of(
        materials, [&](const ImageStudioMaterial& material) { return material.local_path == path; });
    if (!known_path) {
      ImageStudioMaterial material;
      material.angle = std::string(*key);
      material.kind = std::string(material_kind_label(*key));
      // The provenance follows from the download host alone; the vision verdict has no say in it.
      material.provenance = classify_source_domain(candidate->host);
      material.source_label = fmt::format("{}（{}）", provenance_label(material.provenance), candidate->host);
      material.source_domain = candidate->host;
      material.local_path = path;
      material.note = fmt::format("{}", fmt::join(verdict.issues, "；"));
      material.confidence = verdict.confidence;
      // Must come before the move below, which empties the material whose label is used here.
      accepted.found_lines.push_back(fmt::format("{}（{}）", angle_label(*key), material.source_label));
      materials.push_back(std::move(material));
    }
    // Sees the images added by earlier verdicts of this loop: with two accepted "side" pictures
    // both become materials, but only the first becomes a source image. Images with an unknown
    // angle cover nothing, because key always holds a value here.
    const bool covered = std::ranges::any_of(task.source_images, [&](const ImageStudioSourceImage& image) {
      return normalize_angle_key(image.angle) == key;
    });
    if (!covered) {
      ImageStudioSourceImage image;
      image.angle = std::string(*key);
      image.source = "auto_reference";
      image.path = path;
      image.source_domain = candidate->host;
      image.rights_confirmed = true;
      task.source_images.push_back(std::move(image));
    }
  }
  return accepted;
}

// Text for a field source, telling the seller that the value was observed in public pictures and
// still awaits confirmation.
std::string publicly_verified(std::string_view observed) {
  return fmt::format("公开资料核验：{}（待你确认）", observed);
}

// Picks the closing note: nothing new filed, something filed with angles still missing, or nothing
// missing. It reads the missing angles from the task, so they must be up to date before the call.
std::string research_summary(const ImageStudioTask& task, const std::vector<std::string>& found_lines) {
  if (found_lines.empty()) return std::string(kNoteNothingVerified);
  if (!task.missing_angles.empty()) {
    return fmt::format("已找到 {} 项真实资料（{}）。仍缺 {}，这些角度会用实拍图推导并标注为 AI 示意图。",
                       found_lines.size(), fmt::join(found_lines, "；"), joined_labels(task.missing_angles));
  }
  std::vector<std::string> real_angles;
  // Goes over all materials of the task, not just those of this run, so the seller's and earlier
  // finds can be named too.
  for (const ImageStudioMaterial& material : task.knowledge.materials) {
    if (is_real_provenance(material.provenance)) real_angles.push_back(material.angle);
  }
  return fmt::format("已建立商品视觉资料：{}。这些真实素材会直接用于对应机位，并如实标注来源。",
                     joined_labels(real_angles));
}

}  // namespace

// Spaces inside the text do not count: "a b c" has five characters, two of them spaces, so it
// counts as 3 and is removed. Among the built queries this concerns the one without a fixed
// suffix, such as "杯 红".
void drop_short_queries(std::vector<std::string>& queries) {
  std::erase_if(queries, [](const std::string& query) {
    const std::string_view trimmed = trim(query);
    return char_count(trimmed) - static_cast<std::size_t>(std::ranges::count(trimmed, ' ')) < 4;
  });
}

// The limits are tested before each piece and count only terms that were kept, so blank, long or
// repeated pieces use up no place. For "红/白/黑/蓝" the first three are kept, then one component.
std::vector<std::string> research_appearance_terms(const ImageStudioFacts& facts) {
  std::vector<std::string> terms;
  for (const std::string& piece : colour_pieces(facts.color)) {
    if (terms.size() >= kMaxColourTerms) break;
    take_term(terms, piece);
  }
  for (const std::string& component : facts.components) {
    if (terms.size() >= kMaxAppearanceTerms) break;
    take_term(terms, component);
  }
  return terms;
}

std::vector<std::string> research_queries(const ImageStudioFacts& facts, std::string_view name) {
  const std::string brand(trim(facts.brand));
  const std::string model(trim(facts.model));
  const std::string subject(!is_blank(name) ? trim(name) : trim(facts.category));
  std::string base = subject;
  // Brand and model are put in front only when the subject does not name the brand already,
  // ignoring case. Brand "Foo", model "X1" and name "杯子" give "Foo X1 杯子"; the name "foo 杯子" stays
  // as it is.
  if (!brand.empty() && to_lower(subject).find(to_lower(brand)) == std::string::npos) {
    base = model.empty() ? fmt::format("{} {}", brand, subject) : fmt::format("{} {} {}", brand, model, subject);
  }
  const std::string appearance = fmt::format("{}", fmt::join(research_appearance_terms(facts), " "));

  std::vector<std::string> queries;
  queries.push_back(fmt::format("{} 官方 产品图", base));
  queries.push_back(fmt::format("{} 京东 商品图", base));
  if (!appearance.empty()) {
    queries.push_back(fmt::format("{} {}", base, appearance));
    queries.push_back(fmt::format("{} {} 详情图", base, appearance));
  }
  queries.push_back(fmt::format("{} 背面 侧面 实拍", base));
  queries.push_back(fmt::format("{} 多角度 实拍图", subject));
  queries.push_back(fmt::format("{} 拆解 内部结构", base));
  drop_short_queries(queries);
  // This order is also the order of the searches, and search_candidates may stop early, so it
  // decides which queries can go unsent.
  std::ranges::sort(queries);
  listing::dedup_texts(queries);
  return queries;
}

Result<ImageStudioTask> research_image_studio_angles(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id,
                                                     const ai_tasks::VisionService& vision,
                                                     const listing::WebReferenceServices& web,
                                                     StudioStepAudit* audit) {
  // Taken before the load and held until the function returns, so the guard spans the load, the
  // network calls and the save.
  const StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
  std::optional<ImageStudioTask> loaded =
      LUMORA_TRY(load_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  if (!loaded) return fail(std::string(kStudioTaskMissing));
  ImageStudioTask task = std::move(*loaded);
  // Copied now because save overwrites updated_at, while the save call needs the value the row was
  // loaded with.
  const std::string loaded_at = task.updated_at;
  auto save = [&]() -> Result<ImageStudioTask> {
    task.updated_at = now_offset_text();
    LUMORA_TRY(save_loaded_image_studio_task(connection, task, loaded_at, audit, paths.listing_assets_dir()));
    return task;
  };

  const ImageStudioFacts facts = task.facts.value_or(ImageStudioFacts{});
  const std::string name = !is_blank(facts.product_name) ? facts.product_name : task.product_name;
  const auto researched = std::ranges::count_if(
      task.knowledge.materials, [](const ImageStudioMaterial& material) { return is_researched(material.provenance); });
  // Returns the task as loaded, with no save, so its timestamp and earlier note stay unchanged.
  if (static_cast<std::size_t>(researched) >= kResearchedMaterialsEnough) return task;

  const bool nothing_to_search = is_blank(name) && is_blank(facts.category) && is_blank(facts.color) &&
                                 facts.selling_points.empty() && facts.components.empty() &&
                                 is_blank(facts.brand) && is_blank(facts.model);
  if (nothing_to_search) {
    task.knowledge.research_note = std::string(kNoteTooFewFacts);
    return save();
  }

  const std::optional<std::filesystem::path> seller_photo = seller_photo_of(task);
  const std::vector<std::string> queries = research_queries(facts, name);
  SearchOutcome found = search_candidates(web, queries);
  // Set before the empty check so that a run ending with a note still stores what it searched for.
  task.knowledge.research_queries = queries;
  if (found.candidates.empty()) {
    // A failure counts only when no query brought a candidate; otherwise the run goes on with what
    // was found.
    if (found.last_failure) return fail(std::move(*found.last_failure));
    task.knowledge.research_note = std::string(kNoteNothingFound);
    return save();
  }

  const std::vector<Candidate> downloaded =
      download_candidates(web, std::move(found.candidates), studio_reference_dir(paths.listing_assets_dir(), task.id));
  if (downloaded.empty()) {
    task.knowledge.research_note = std::string(kNoteNothingDownloaded);
    return save();
  }

  std::vector<ai_tasks::ReferenceCandidateImage> shown;
  for (const Candidate& candidate : downloaded) {
    shown.push_back({.id = candidate.id, .title = candidate.hit.title, .source_domain = candidate.host,
                     .image_path = candidate.local_path});
  }
  const ai_tasks::ReferenceTarget target{.brand = std::string(trim(facts.brand)),
                                         .model = std::string(trim(facts.model)),
                                         .product_type = facts.category};
  // An error returns here, before any verdict has touched the task copy.
  const ai_tasks::ReferenceVerdicts verdicts =
      LUMORA_TRY(ai_tasks::verify_reference_candidates(vision, target, seller_photo, shown));

  const Acceptance accepted = accept_verdicts(task, verdicts, downloaded);
  // Only the source label is written; the brand fact stays blank for the seller to confirm. A
  // brand the seller has given is never relabelled here, and the same holds for the model below.
  if (is_blank(facts.brand) && accepted.observed_brand) {
    task.knowledge.field_sources.insert_or_assign("brand", publicly_verified(*accepted.observed_brand));
  }
  if (is_blank(facts.model) && accepted.observed_model) {
    task.knowledge.field_sources.insert_or_assign("model", publicly_verified(*accepted.observed_model));
  }
  // Runs after the accepted pictures are in the task and before the summary, which reads the
  // missing angles.
  task.error = retarget_and_refresh_angles(task);
  task.knowledge.researched_at = now_offset_text();
  task.knowledge.research_note = research_summary(task, accepted.found_lines);
  return save();
}

}  // namespace lumora::image_studio
