#include "conversations/intake_material_cache.h"

#include <algorithm>
#include <array>
#include <utility>

#include "command/app_state.h"
#include "db/counter_watch.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "pipeline/reply_rule.h"

namespace lumora::conversations {
namespace {

// Every counter, read in one statement per message: the table holds one
// short row per counter, and reading it whole costs less than looking up the
// ones the cache compares (a list of names is a temporary index to build).
constexpr std::string_view kCountersSql = "SELECT name, revision, rowid FROM snapshot_revisions";

// The counters the pieces below are kept with; the others' rows are passed
// over as they are read. A name missing here reads as a counter without its
// row: its piece is read again for every message, never kept stale.
constexpr std::array<std::string_view, 11> kKeptWithCounters = {
    "stores",          "settings",          "replacements",         "ai_role_profile",
    "rules.definition", "products",         "knowledge",            "ai_provider_profiles",
    "ai_model_profiles", "ai_model_credentials", "ai_model_call_records"};

constexpr std::string_view kStoreSql = "SELECT platform, name, running, reply_mode FROM stores WHERE id = ?1";

// Kept store rows are few (one per store the intake served); past this
// many the cache starts over.
constexpr std::size_t kMaxKeptStores = 256;

using CounterMap = IntakeCounters;

db::DbResult<IntakeStoreRow> read_store_row(const db::Row& row) {
  IntakeStoreRow store;
  store.platform = LUMORA_TRY(row.column_text(0));
  store.name = LUMORA_TRY(row.column_text(1));
  store.running = LUMORA_TRY(row.column_int(2)) != 0;
  store.reply_mode = LUMORA_TRY(row.column_text(3));
  return store;
}

// The row's counter when the cache compares it, named by its entry in
// kKeptWithCounters; none for the others.
db::DbResult<std::optional<std::pair<std::string_view, std::int64_t>>> read_counter_row(const db::Row& row) {
  const std::string_view name = LUMORA_TRY(row.column_text_view(0));
  const auto kept = std::ranges::find(kKeptWithCounters, name);
  if (kept == kKeptWithCounters.end()) return std::nullopt;
  return std::pair(*kept, LUMORA_TRY(row.column_int(1)));
}

// What values_of reads for a counter without its row; counters start at 0.
constexpr std::int64_t kNoCounterRow = -1;

// The named counters' values in order; kNoCounterRow for a counter without
// its row.
std::vector<std::int64_t> values_of(const CounterMap& counters, std::initializer_list<std::string_view> names) {
  std::vector<std::int64_t> values;
  values.reserve(names.size() + 4);
  for (std::string_view name : names) {
    const auto found = std::ranges::find(counters, name, &CounterMap::value_type::first);
    values.push_back(found == counters.end() ? kNoCounterRow : found->second);
  }
  return values;
}

// Whether a piece kept at `kept` may be served at `at`: the values agree and
// none of them is a counter without its row, which tells nothing of its
// table (two readings of a missing row are equal while the table moves).
bool still_stands(const std::vector<std::int64_t>& at, const std::vector<std::int64_t>& kept) {
  return at == kept && std::ranges::find(at, kNoCounterRow) == at.end();
}

// What tells one key container file from another (command::key_file_stamp):
// its inode, size and modification time; a missing file is all zeros.
void append_key_file_stamp(std::vector<std::int64_t>& values, const std::filesystem::path& path) {
  const command::KeyFileStamp stamp = command::key_file_stamp(path);
  values.insert(values.end(),
                {static_cast<std::int64_t>(stamp.inode), stamp.size, stamp.modified_s, stamp.modified_ns});
}

}  // namespace

Result<IntakeCounters> IntakeMaterialCache::read_counters(db::DbConnection& connection) {
  // The reading the connection keeps holds while no other connection has
  // committed and this one wrote none of its rows: a burst of messages on
  // one connection reads the counters once.
  db::CounterWatch& watch = db::counter_watch(connection);
  const std::int64_t version = LUMORA_TRY(db::with_error_text(db::data_version(connection)));
  if (const IntakeCounters* held = watch.held(version)) return *held;
  // Stepped here rather than through query_rows, so that the list is
  // reserved once instead of growing row by row, and the names are not
  // copied.
  db::Statement statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, kCountersSql)));
  IntakeCounters rows;
  std::vector<std::int64_t> rowids;
  rows.reserve(kKeptWithCounters.size());
  rowids.reserve(kKeptWithCounters.size());
  while (LUMORA_TRY(db::with_error_text(statement.step()))) {
    if (auto counter = LUMORA_TRY(db::with_error_text(read_counter_row(statement)))) {
      rows.push_back(*counter);
      rowids.push_back(LUMORA_TRY(db::with_error_text(statement.column_int(2))));
    }
  }
  watch.keep(version, rows, std::move(rowids));
  return rows;
}

std::vector<std::int64_t> IntakeMaterialCache::reply_material_at(const IntakeCounters& counters) {
  return values_of(counters, {"replacements", "ai_role_profile", "rules.definition", "knowledge"});
}

std::vector<std::int64_t> IntakeMaterialCache::settings_at(const IntakeCounters& counters) {
  return values_of(counters, {"settings"});
}

Result<std::optional<IntakeStoreRow>> IntakeMaterialCache::read_store(db::DbConnection& connection,
                                                                    std::string_view store_id) {
  return db::query_optional_row(connection, kStoreSql, {db::SqlValue(store_id)}, read_store_row);
}

Result<std::optional<IntakeStoreRow>> IntakeMaterialCache::store(db::DbConnection& connection,
                                                                std::string_view store_id,
                                                                const IntakeCounters& counters) {
  std::lock_guard lock(mutex_);
  const Counters at = values_of(counters, {"stores"});
  if (const auto kept = store_rows_.find(store_id); kept != store_rows_.end() && still_stands(at, kept->second.at)) {
    return kept->second.row;
  }
  std::optional<IntakeStoreRow> row = LUMORA_TRY(read_store(connection, store_id));
  if (!row || at.front() == kNoCounterRow) return row;
  if (store_rows_.size() >= kMaxKeptStores) store_rows_.clear();
  store_rows_.insert_or_assign(std::string(store_id), KeptStore{.at = at, .row = *row});
  return row;
}

Result<std::shared_ptr<const IntakeSettings>> IntakeMaterialCache::settings(db::DbConnection& connection,
                                                                           const IntakeCounters& counters) {
  std::lock_guard lock(mutex_);
  const Counters at = values_of(counters, {"settings"});
  if (settings_ && still_stands(at, settings_->at)) return settings_->settings;
  ai_model_center::Settings loaded = LUMORA_TRY(ai_model_center::load_settings(connection));
  std::vector<RiskKeyword> risk_keywords = parse_risk_keywords(loaded.risk_keywords);
  auto read = std::make_shared<const IntakeSettings>(
      IntakeSettings{.settings = std::move(loaded),
                     .gateway_enabled = LUMORA_TRY(ai_model_center::load_gateway_enabled(connection)),
                     .risk_keywords = std::move(risk_keywords)});
  settings_ = KeptSettings{.at = at, .settings = read};
  return read;
}

Result<ReplyMaterial> IntakeMaterialCache::material(db::DbConnection& connection, std::string_view store_id,
                                                    const IntakeCounters& counters) {
  std::lock_guard lock(mutex_);

  if (const Counters at = values_of(counters, {"replacements"});
      !replacements_ || !still_stands(at, replacements_at_)) {
    replacements_ = std::make_shared<const std::vector<pipeline::Replacement>>(
        LUMORA_TRY(pipeline::load_enabled_replacements(connection)));
    replacements_at_ = at;
  }
  if (const Counters at = values_of(counters, {"ai_role_profile"}); !role_profile_ || !still_stands(at, profile_at_)) {
    // A failed read keeps nothing: the next message tries again.
    auto profile = pipeline::get_ai_role_profile(connection);
    role_profile_ = profile ? std::make_shared<const pipeline::StoreCustomerProfile>(std::move(*profile)) : nullptr;
    // The first read may have stored the shared profile, moving its counter;
    // the next message reads it once more and keeps it from then on.
    profile_at_ = at;
  }

  auto store = stores_.find(store_id);
  if (store == stores_.end()) store = stores_.emplace(std::string(store_id), StoreMaterial{}).first;
  StoreMaterial& kept = store->second;
  if (const Counters at = values_of(counters, {"rules.definition"}); !kept.rules || !still_stands(at, kept.rules_at)) {
    kept.rules = std::make_shared<const pipeline::CompiledRules>(
        LUMORA_TRY(pipeline::load_enabled_rules(connection, store_id)));
    kept.rules_at = at;
  }
  if (const Counters at = values_of(counters, {"products"}); !kept.products || !still_stands(at, kept.products_at)) {
    kept.products = std::make_shared<const std::vector<pipeline::ProductCandidate>>(
        LUMORA_TRY(pipeline::load_product_candidates(connection, store_id)));
    kept.products_at = at;
  }
  if (const Counters at = values_of(counters, {"knowledge"}); !kept.knowledge || !still_stands(at, kept.knowledge_at)) {
    std::vector<pipeline::KnowledgeEntry> loaded = LUMORA_TRY(pipeline::load_store_knowledge(connection, store_id));
    kept.knowledge_index = std::make_shared<const pipeline::KnowledgeIndex>(loaded);
    kept.knowledge = std::make_shared<const std::vector<pipeline::KnowledgeEntry>>(std::move(loaded));
    kept.knowledge_at = at;
  }
  return ReplyMaterial{.replacements = replacements_,
                       .rules = kept.rules,
                       .products = kept.products,
                       .store_knowledge = kept.knowledge,
                       .knowledge_index = kept.knowledge_index,
                       .role_profile = role_profile_};
}

Result<std::optional<ai_model_center::CustomerReplyRoute>> IntakeMaterialCache::route(const command::AppState& state,
                                                                                     db::DbConnection& connection,
                                                                                     const IntakeCounters& counters) {
  std::lock_guard lock(mutex_);
  Counters tables = values_of(counters, {"ai_provider_profiles", "ai_model_profiles", "ai_model_credentials",
                                         "ai_model_call_records"});
  // Without a model a key could let through, the container's file is not
  // looked at: the route is none whatever it holds.
  if (route_ && !route_->rests_on_keys && still_stands(tables, route_->at)) return route_->route;
  Counters at = tables;
  append_key_file_stamp(at, state.ai_model_keys_path());
  if (!route_ || !route_->rests_on_keys || !still_stands(at, route_->at)) {
    ai_model_center::ResolvedCustomerReplyRoute resolved =
        ai_model_center::resolve_customer_reply_route_with_keys(state, connection);
    route_ = KeptRoute{.at = resolved.rests_on_keys ? std::move(at) : std::move(tables),
                       .route = std::move(resolved.route),
                       .rests_on_keys = resolved.rests_on_keys};
  }
  return route_->route;
}

IntakeMaterialCache& intake_material_cache(command::AppState& state) {
  return state.kept().get<IntakeMaterialCache>();
}

}  // namespace lumora::conversations
