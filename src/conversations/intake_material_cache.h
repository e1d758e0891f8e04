// What the message intake reads for every message and that changes far less
// often than messages arrive, kept for a burst of messages: the settings
// (with the gateway switch), the enabled replacements, each store's enabled
// rules (compiled), enabled products and knowledge, the shared role
// profile, and the model centre's customer reply route. Each piece is kept with the change counters of the tables it was
// read from (db/schema/snapshot_revisions.h) and read again when one of
// them moved, so a change committed by any connection or process (the
// program, lumora-invoke) is seen by the next message; the route also with
// the key container file's identity (inode, size, modification time)
// while the model centre holds a model a key could let through, since a key
// saved or removed then changes which route serves.
//
// A message reads the counters once (read_counters), before the pieces they
// guard: a change that lands between the two is read with the older counter
// and read once more by the next message, never missed.
//
// Thread-safety: one per application state (AppState::kept()); any thread
// may call it. A call holds the cache's lock while it reads, so two producers
// never read the same piece twice at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/customer_reply_route.h"
#include "ai_model_center/settings.h"
#include "common/result.h"
#include "conversations/intake_steps.h"
#include "db/connection.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/knowledge_index.h"
#include "pipeline/product_candidate.h"
#include "pipeline/replacement.h"
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::conversations {

// One message's reply material as kept; shared, never changed once built.
struct ReplyMaterial {
  std::shared_ptr<const std::vector<pipeline::Replacement>> replacements;
  std::shared_ptr<const pipeline::CompiledRules> rules;  // the store's enabled rules
  std::shared_ptr<const std::vector<pipeline::ProductCandidate>> products;  // the store's enabled products
  std::shared_ptr<const std::vector<pipeline::KnowledgeEntry>> store_knowledge;
  // Built with the store's knowledge, which shares its entries' matching texts.
  std::shared_ptr<const pipeline::KnowledgeIndex> knowledge_index;
  // The shared role profile; none when it could not be read (the caller
  // falls back to the store's default profile; a failed read is tried again
  // by the next message).
  std::shared_ptr<const pipeline::StoreCustomerProfile> role_profile;
};

// The settings row as the intake reads it.
struct IntakeSettings {
  ai_model_center::Settings settings;
  bool gateway_enabled = false;
  std::vector<RiskKeyword> risk_keywords;  // settings.risk_keywords, read once
};

// What the intake reads of a store's row.
struct IntakeStoreRow {
  std::string platform;
  std::string name;
  bool running = false;
  std::string reply_mode;
};

// The change counters of one message, read in one statement: each counter
// the cache compares with its revision, in the table's order (a dozen rows,
// looked up by a scan; a map's nodes cost more than the scans). The names
// view the cache's own constant texts.
using IntakeCounters = std::vector<std::pair<std::string_view, std::int64_t>>;

class IntakeMaterialCache {
 public:
  // The counters every piece below is kept with, as the connection kept
  // them while nothing could have moved them (db/counter_watch.h), else read
  // afresh. Fails with the database's text.
  static Result<IntakeCounters> read_counters(db::DbConnection& connection);

  // The counters in `counters` of what material() reads to answer on the
  // rules path (the replacements, the role profile, the rules and the
  // knowledge), in a fixed order: a reply planned from the material read at
  // one reading stands as planned while another reading gives the same.
  static std::vector<std::int64_t> reply_material_at(const IntakeCounters& counters);
  // The counter the kept settings are read at: the threshold, the quiet hours,
  // the reply cap and the risk words a decision obeys.
  static std::vector<std::int64_t> settings_at(const IntakeCounters& counters);

  // The row of `store_id` as stored now; none when there is no such store.
  // Fails with the database's text.
  static Result<std::optional<IntakeStoreRow>> read_store(db::DbConnection& connection, std::string_view store_id);

  // read_store, kept while the stores counter stays (read every time in a
  // file without it); a missing store is never kept.
  Result<std::optional<IntakeStoreRow>> store(db::DbConnection& connection, std::string_view store_id,
                                              const IntakeCounters& counters);

  // load_settings and load_gateway_enabled, read where not kept or the
  // settings changed (every time in a file without the settings counter);
  // shared, never changed once read. Fails with the database's text.
  Result<std::shared_ptr<const IntakeSettings>> settings(db::DbConnection& connection,
                                                         const IntakeCounters& counters);

  // The material of `store_id`, read on `connection` where it is not kept
  // or its tables changed. Fails with the database's text.
  Result<ReplyMaterial> material(db::DbConnection& connection, std::string_view store_id,
                                 const IntakeCounters& counters);

  // resolve_customer_reply_route, kept while the model centre's tables and
  // the key container stay as they were; an error is kept the same way (the
  // caller records it for every message, as it would unkept).
  Result<std::optional<ai_model_center::CustomerReplyRoute>> route(const command::AppState& state,
                                                                   db::DbConnection& connection,
                                                                   const IntakeCounters& counters);

 private:
  using Counters = std::vector<std::int64_t>;
  struct StoreMaterial {
    Counters rules_at, products_at, knowledge_at;
    std::shared_ptr<const pipeline::CompiledRules> rules;
    std::shared_ptr<const std::vector<pipeline::ProductCandidate>> products;
    std::shared_ptr<const std::vector<pipeline::KnowledgeEntry>> knowledge;
    std::shared_ptr<const pipeline::KnowledgeIndex> knowledge_index;
  };
  struct KeptRoute {
    Counters at;  // the key container's stamp last, when the route rests on it
    Result<std::optional<ai_model_center::CustomerReplyRoute>> route;
    bool rests_on_keys = true;
  };

  struct KeptSettings {
    Counters at;
    std::shared_ptr<const IntakeSettings> settings;
  };

  std::mutex mutex_;
  std::optional<KeptSettings> settings_;
  Counters replacements_at_, profile_at_;
  std::shared_ptr<const std::vector<pipeline::Replacement>> replacements_;
  std::shared_ptr<const pipeline::StoreCustomerProfile> role_profile_;
  std::map<std::string, StoreMaterial, std::less<>> stores_;
  std::optional<KeptRoute> route_;
  struct KeptStore {
    Counters at;
    IntakeStoreRow row;
  };
  std::map<std::string, KeptStore, std::less<>> store_rows_;
};

// The cache of the state's intake.
IntakeMaterialCache& intake_material_cache(command::AppState& state);

}  // namespace lumora::conversations
