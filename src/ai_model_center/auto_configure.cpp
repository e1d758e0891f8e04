/*
 * Sets up a provider from nothing but an API key. The key is tried against a list of services in
 * turn; the first that accepts it also supplies the model ids, from which at most one text, one
 * vision and one image model are picked. Only then is anything written: the provider row, the key
 * in the container, the model profiles and the media settings. The keys live outside the database
 * transaction, so the writes are nested in helpers that put the keys back when a step fails, and
 * the commit is the last step.
 */
#include "ai_model_center/auto_configure.h"

#include <algorithm>
#include <array>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/api_address.h"
#include "ai_gateway/media_models.h"
#include "ai_model_center/key_commands.h"
#include "ai_model_center/media_provider_test.h"
#include "ai_model_center/model_center_commands.h"
#include "ai_model_center/model_center_store.h"
#include "ai_model_center/model_keys.h"
#include "ai_model_center/profile_records.h"
#include "ai_model_center/settings_key_change.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/row_readers.h"
#include "db/run_marks.h"
#include "db/secret_files.h"
#include "db/seed/builtin_providers.h"

namespace lumora::ai_model_center {
namespace {

// Compares the whole address text, so a stored address that differs by a trailing "/" is a
// different provider and a new profile is made.
constexpr std::string_view kProviderByAddressSql =
    "SELECT id, display_name FROM ai_provider_profiles WHERE base_url = ?1";
constexpr std::string_view kRewriteDescriptionSql =
    "UPDATE ai_provider_profiles SET description = ?1, updated_at = ?2 WHERE id = ?3";

// Order is preference in these three lists: pick_model_id tries the entries from the front.
constexpr std::array<std::string_view, 6> kTextModels{
    "deepseek-v4-pro", "deepseek-flash", "deepseek-ai/DeepSeek-V3", "deepseek-chat", "Qwen/Qwen2.5-72B-Instruct",
    "gpt-4o-mini"};
constexpr std::array<std::string_view, 3> kVisionModels{"Qwen/Qwen3-VL-30B-A3B-Instruct",
                                                         "Qwen/Qwen2.5-VL-72B-Instruct", "gpt-4o"};
constexpr std::array<std::string_view, 4> kImageModels{"Kwai-Kolors/Kolors", "Qwen/Qwen-Image-Edit-2509",
                                                        "Qwen/Qwen-Image", "stabilityai/stable-diffusion-xl-base-1.0"};

struct ConfiguredProvider {
  std::string id;
  std::string display_name;
};

db::DbResult<ConfiguredProvider> read_provider(const db::Row& row) {
  ConfiguredProvider provider;
  provider.id = LUMORA_TRY(row.column_text(0));
  provider.display_name = LUMORA_TRY(row.column_text(1));
  return provider;
}

// The pointer refers to an element of the services passed to probe_candidates, so those must
// outlive this value. An empty offered list still means the key was accepted; it only leaves no
// model to pick.
struct AcceptedCandidate {
  const AutoConfigureCandidate* candidate = nullptr;
  std::vector<std::string> offered;
};

// The first candidate that answers 2xx; an unreachable service or a refusal
// passes on to the next one. Later candidates never see the key. When no
// service answered at all the key was never judged, and the failure says so.
Result<AcceptedCandidate> probe_candidates(const net::HttpClient& client, const AutoConfigureServices& services,
                                           std::string_view key) {
  bool any_answered = false;
  // Iterates by reference because the address of the accepted element is returned; a copy would
  // leave that pointer dangling.
  for (const AutoConfigureCandidate& candidate : services.candidates) {
    const std::string address = ai_gateway::join_api_url(candidate.base_url, "models");
    auto response = net::with_address(address, [&](const net::WebAddress& url) {
      return client.get(url, {net::bearer_header(key)});
    });
    if (!response) continue;
    // Set before the status is judged, so a service that answers 401 counts as reached. If one
    // service is down and another answers 401, the failure is kNoCandidateAcceptedKey.
    any_answered = true;
    if (response->status < 200 || response->status > 299) continue;
    // A body that is not JSON offers no models.
    auto answer = json::parse(response->body);
    // A service that refuses the key at HTTP 200 names its reason in place
    // of the list: it did not take the key, so the next one is asked.
    if (answer && ai_gateway::refusal_in_place_of(*answer, {"data"})) continue;
    return AcceptedCandidate{.candidate = &candidate,
                             .offered = answer ? read_model_ids(*answer) : std::vector<std::string>{}};
  }
  return fail(std::string(any_answered ? kNoCandidateAcceptedKey : kNoCandidateReachable));
}

// The provider profile of the candidate's address: the existing one (its
// description rewritten) or a new one.
Result<ConfiguredProvider> configure_provider(db::DbConnection& connection, const AutoConfigureCandidate& candidate) {
  const std::string description = build_provider_description(kAutoConfigureDescription, AiProviderKind::kRelay, std::nullopt);
  const std::string now = now_text();
  auto found = db::query_optional_row(connection, kProviderByAddressSql, {candidate.base_url}, read_provider);
  // Two layers are unwrapped here: the outer one is a database error, the inner one is empty when
  // no profile has the address.
  if (!found) return fail(std::move(found).error());
  if (*found) {
    auto rewritten = db::execute_sql(connection, kRewriteDescriptionSql, {description, now, (*found)->id});
    if (!rewritten) return fail(db::db_error_text(rewritten.error()));
    // Only the description and update time were rewritten, so an existing profile keeps its id,
    // its display name and its other columns. The model profiles made later use that stored name,
    // not the candidate's.
    return std::move(**found);
  }
  AiProviderProfileView provider;
  provider.id = new_hyphenated_id("custom-");
  provider.display_name = candidate.display_name;
  provider.protocol = "openai_compatible";
  provider.base_url = candidate.base_url;
  provider.description = description;
  provider.provider_kind = AiProviderKind::kRelay;
  provider.built_in = false;
  provider.enabled = true;
  provider.created_at = now;
  provider.updated_at = now;
  LUMORA_TRY(upsert_provider_profile(connection, provider));
  return ConfiguredProvider{.id = provider.id, .display_name = provider.display_name};
}

}  // namespace

// The order of the candidates is the order in which they are given the key, so moving an entry
// changes which services see it and which wins when several would accept it. The address and
// timeout literals are fallbacks for the configuration entries named beside them.
AutoConfigureServices configured_auto_configure_services() {
  const auto& config = service_config();
  return AutoConfigureServices{
      .candidates =
          {
              {"硅基流动", config.text("ai.siliconflow_base_url", ai_gateway::kDefaultMediaBaseUrl)},
              {"DeepSeek", config.text("ai.deepseek_base_url", db::kDeepSeekApiBaseUrl)},
              {"Zavri 中转站", config.text("ai.zavri_base_url", kZavriApiBaseUrl)},
              {"OpenAI", config.text("ai.openai_base_url", ai_gateway::kOpenAiOfficialBaseUrl)},
          },
      .probe_timeouts =
          net::ClientTimeouts{
              .connect = config.millis("ai.probe_client.connect_ms", std::chrono::milliseconds(8000)),
              .total = config.millis("ai.probe_client.total_ms", std::chrono::milliseconds(25000)),
          },
  };
}

// The spans view constant arrays of static storage, so callers may keep them.
std::span<const std::string_view> preferred_text_models() { return kTextModels; }
std::span<const std::string_view> preferred_vision_models() { return kVisionModels; }
std::span<const std::string_view> preferred_image_models() { return kImageModels; }

// Returns an id in the service's own spelling, since that is what later requests must name.
// Whole-name matches for the entire preference list are tried before any partial match. With
// "vendor/deepseek-v4-pro" and "gpt-4o-mini" offered, the text list yields "gpt-4o-mini": it
// matches whole, although the other name ranks higher.
std::optional<std::string> pick_model_id(const std::vector<std::string>& offered,
                                         std::span<const std::string_view> preferred) {
  for (std::string_view wanted : preferred) {
    const std::string lowered = ascii_lower(wanted);
    for (const std::string& id : offered) {
      if (ascii_lower(id) == lowered) return id;
    }
  }
  // The partial pass finds ids with a prefix or suffix around the wanted name. It can also match a
  // sibling model: "gpt-4o" is found inside "gpt-4o-mini".
  for (std::string_view wanted : preferred) {
    const std::string lowered = ascii_lower(wanted);
    for (const std::string& id : offered) {
      if (ascii_lower(id).find(lowered) != std::string::npos) return id;
    }
  }
  return std::nullopt;
}

Result<AiModelCenterView> auto_configure_ai_key(command::AppState& state, std::string_view api_key,
                                                const AutoConfigureServices& services) {
  const std::string key(trim(api_key));
  if (key.empty()) return fail(std::string(kApiKeyBlank));
  // Every probe would be refused unsent, and read as a network failure.
  if (db::key_has_line_break(key)) return fail(std::string(db::kKeyHasLineBreak));
  // The database and the client are opened before probing, so a failure in either is reported
  // without the key having been sent anywhere.
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  auto client = net::HttpClient::create(
      net::HttpClientOptions{.timeouts = services.probe_timeouts, .user_agent = std::string(kProbeUserAgent)});
  if (!client) return fail("无法创建服务商探测客户端: " + client.error());

  // Nothing has been written yet, so a key that no service accepts leaves the database and the
  // keys as they were.
  const AcceptedCandidate accepted = LUMORA_TRY(probe_candidates(*client, services, key));
  // The three picks are independent and may name the same model: a service offering only
  // "gpt-4o-mini" fills both text and vision, and leaves the image pick empty.
  const std::optional<std::string> text_model = pick_model_id(accepted.offered, kTextModels);
  const std::optional<std::string> vision_model = pick_model_id(accepted.offered, kVisionModels);
  const std::optional<std::string> image_model = pick_model_id(accepted.offered, kImageModels);

  // Every row below is committed only once the whole change succeeded; a
  // step that fails puts the keys back (the container and the media key),
  // and a kill before the commit leaves the media key to the next opening
  // (settings_key_change.h).
  // The models already taking the key of the provider at that address are
  // marked untested before the container changes (with_untested_mark).
  std::vector<std::string> untested;
  const auto known =
      LUMORA_TRY(db::query_optional_row(connection, kProviderByAddressSql, {accepted.candidate->base_url}, read_provider));
  // Without a profile at this address there is no provider id to ask about, and the list stays
  // empty.
  if (known) untested = LUMORA_TRY(models_taking_provider_key(state, connection, known->id));
  // Declared out here because the callbacks below can return only a Status; it is filled inside
  // them and returned after the commit.
  AiModelCenterView view;
  LUMORA_TRY(with_untested_mark(connection, state.ai_model_keys_path(), untested,
                                [&](const std::string& models_mark) -> Status {
    // This change owns the transaction that is committed at the end, so it must stay alive through
    // all the steps below.
    MarkedKeyChange media_change = LUMORA_TRY(mark_key_change(connection, state, {}, {.new_key = key}));
    auto configured = configure_provider(connection, *accepted.candidate);
    // The media key is put back by hand here; the model key container has not been touched at this
    // point.
    if (!configured) {
      put_back_key_change(connection, state, media_change);
      return fail(std::move(configured).error());
    }
    const ConfiguredProvider& provider = *configured;
    // Any failed step inside returns a failed Status, on which this helper restores the container;
    // the media key is restored separately after it.
    const Status changed = with_model_keys_put_back(state, [&]() -> Status {
      LUMORA_TRY(update_model_keys(state, [&](ModelKeyContainer& keys) -> Status {
        // Replaces the key of a provider that already had one and adds an entry for a new
        // provider.
        keys.insert_or_assign(provider_key_entry(provider.id), key);
        return {};
      }));
      // Read again after the update, so that the reset and the view below work with the new key
      // and not the former one.
      const ModelKeysReading reading = LUMORA_TRY(read_model_keys(state));
      LUMORA_TRY(reset_models_taking_provider_key(connection, provider.id, reading.keys));
      LUMORA_TRY(restart_provider_calls(connection, provider.id));

      // A kind with no pick gets no profile. When none was picked, the provider and its key are
      // still saved.
      if (text_model) {
        LUMORA_TRY(ensure_text_model_profile(connection, provider.id, provider.display_name, *text_model));
      }
      if (vision_model) {
        LUMORA_TRY(ensure_vision_model_profile(connection, provider.id, provider.display_name, *vision_model));
      }
      if (image_model) {
        LUMORA_TRY(ensure_model_profile(connection, provider.id, provider.display_name, *image_model, "图片生成",
                                        "自动配置：商品图生成", AiModelType::kImageGeneration,
                                        {AiModelCapability::kImageGeneration}, {AiModelCallScope::kImageGeneration}));
      }
      // Pointing the media service at the provider changes nothing the view
      // shows, so the view read here is also the answer.
      view = LUMORA_TRY(query_model_center(connection, reading));
      // A service that offers only text models leaves the media settings as they are.
      if (vision_model || image_model) {
        LUMORA_TRY(apply_provider_to_media_settings(state, connection, provider.id, media_change.media, view.models));
      }
      // Both marks are removed just before the commit, on the same connection, so they disappear
      // only together with the change they guard. Committing first would leave a moment in which a
      // finished change still looks interrupted.
      LUMORA_TRY(remove_key_change_mark(connection, media_change));
      LUMORA_TRY(db::clear_run_mark(connection, models_mark));
      return commit_change(*media_change.transaction);
    });
    // Covers a failed commit as well, since its Status is returned through the same path.
    if (!changed) put_back_key_change(connection, state, media_change);
    return changed;
  }));
  return view;
}

// Looks up the candidate services on each call and passes them in; the function above takes them
// as a parameter, so other addresses can be supplied.
Result<AiModelCenterView> auto_configure_ai_key_command(command::CommandContext& context, std::string api_key) {
  return auto_configure_ai_key(context.state(), api_key, configured_auto_configure_services());
}

}  // namespace lumora::ai_model_center
