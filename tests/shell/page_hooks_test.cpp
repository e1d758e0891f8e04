// Page hooks on a real Chromium: the navigation policy of the main frame,
// request interception, dialogs in hidden pages, bindings with their
// calling context, scripts on new documents, and the profile boundary.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>

#include "shell_fixture.h"

namespace lumora::shell {
namespace {

using namespace std::chrono_literals;
using json::Value;
using testing_support::ShellTest;

// Drives pages in a real browser through the hooks given in WindowOptions or added later, and
// checks their effect from both sides. Handlers record what they receive in variables guarded by a
// mutex or held in an atomic, while scripts leave their results in window globals or the title,
// which the test then waits for. A window's hooks are set before create, since its first document
// already uses them. Pages come from the fixture's addresses, and each test makes its own windows.
TEST_F(ShellTest, ARefusedNavigationLeavesThePageInPlace) {
  std::mutex mutex;
  std::vector<std::string> asked;
  auto window = spec("page", "profile", "http://fixture.localhost/a.html");
  window.navigation_handler = [&](std::string_view url) {
    std::lock_guard lock(mutex);
    asked.emplace_back(url);
    return url.find("forbidden") == std::string_view::npos;
  };
  ASSERT_TRUE(shell->create(window));
  ASSERT_TRUE(wait_title("page", "a"));

  // Refused from our side and from the page itself; both count as done.
  ASSERT_TRUE(shell->navigate("page", "http://fixture.localhost/forbidden.html#x"));
  // The closing 0 gives the evaluation a plain result, whatever the navigation does.
  ASSERT_TRUE(shell->evaluate("page", "location.assign('/forbidden.html'); 0", 2s));
  // A navigation that must not happen gives no event to wait for, so the test allows it some time
  // before looking.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell->current_url("page").value_or(""), "http://fixture.localhost/a.html");
  EXPECT_EQ(*shell->evaluate("page", "document.title + ' ' + location.href", 2s),
            Value("a http://fixture.localhost/a.html"));

  // The policy is the main frame's: a frame may still load that address.
  ASSERT_TRUE(shell->navigate("page", "http://fixture.localhost/framed.html"));
  ASSERT_TRUE(wait_title("page", "framed"));
  // The expression stays null until the frame has a titled document, so an unfinished load is not
  // taken for an answer.
  EXPECT_EQ(wait_value("page", "(frames[0] && frames[0].document.title) || null"), Value("forbidden"));

  std::lock_guard lock(mutex);
  // Each main frame attempt is asked about once, refused or not, and the address given to navigate
  // keeps its "#x". The frame's load of forbidden.html adds no fifth entry.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "http://fixture.localhost/a.html", "http://fixture.localhost/forbidden.html#x",
                       "http://fixture.localhost/forbidden.html", "http://fixture.localhost/framed.html"}));
}

TEST_F(ShellTest, InterceptedRequestsAreAnsweredFromMemory) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(wait_title("page", "a"));
  // The evaluation returns 0 without waiting for either fetch; the answers arrive later in
  // window.__fetched and window.__missing.
  ASSERT_TRUE(shell->evaluate("page", R"(
      fetch('/bytes.bin').then(async response => {
        const bytes = Array.from(new Uint8Array(await response.arrayBuffer()));
        window.__fetched = {status: response.status, header: response.headers.get('X-Fixture'), bytes};
      });
      fetch('/missing').then(response => { window.__missing = response.status; });
      0)",
                              2s));
  // The bytes 0, 255 and 254 would not survive a body handled as text or cut at its first zero.
  EXPECT_EQ(wait_value("page", "window.__fetched || null"),
            Value::object({{"status", 200}, {"header", "yes"}, {"bytes", Value::array({0, 1, 2, 255, 254})}}));
  EXPECT_EQ(wait_value("page", "window.__missing || null"), Value(404));
}

TEST_F(ShellTest, DialogsInHiddenPagesAreDismissed) {
  ASSERT_TRUE(shell->create(spec("page", "profile", "http://fixture.localhost/alert.html", false)));
  ASSERT_TRUE(wait_title("page", "after alert"));
  // A dialog blocks the page's thread until it is answered, so without a dismissal this evaluation
  // would run into its timeout.
  auto answered = shell->evaluate("page", "alert('in a script'); [confirm('sure?'), prompt('name?', 'x'), 5]", 3s);
  ASSERT_TRUE(answered) << answered.error();
  // Dismissing gives false for confirm and null for prompt; the 5 shows that the script ran on to
  // its end.
  EXPECT_EQ(*answered, Value::array({false, nullptr, 5}));
  EXPECT_EQ(*shell->evaluate("page", "1+1", 2s), Value(2));
}

TEST_F(ShellTest, BindingCallsCarryTheirContextAndItsOrigin) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<BindingCall> calls;
  auto window = spec("page", "profile", "http://fixture.localhost/probe.html");
  window.bindings.push_back({"__probe", [&](const BindingCall& call) {
                               std::lock_guard lock(mutex);
                               calls.push_back(call);
                               arrived.notify_all();
                             }});
  // Takes the oldest call recorded by the handler. After 5 s without one it returns nothing, so a
  // lost call fails an assertion instead of hanging the test.
  auto next_call = [&]() -> std::optional<BindingCall> {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, 5s, [&] { return !calls.empty(); })) return std::nullopt;
    BindingCall call = calls.front();
    calls.pop_front();
    return call;
  };
  ASSERT_TRUE(shell->create(window));
  auto first = next_call();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "__probe");
  EXPECT_EQ(first->payload, "one");
  EXPECT_EQ(first->origin, "http://fixture.localhost");
  EXPECT_TRUE(first->main_frame);
  // The lookup has to come before the navigation below, which ends this context.
  auto context = shell->context("page", first->context_id);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->origin, "http://fixture.localhost");
  EXPECT_TRUE(context->is_default);

  ASSERT_TRUE(shell->navigate("page", "http://other.localhost/probe.html"));
  auto second = next_call();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, "two");
  EXPECT_EQ(second->origin, "http://other.localhost");
  // The new document has a context id of its own, so a call can be told apart from one made by the
  // document before it.
  EXPECT_NE(second->context_id, first->context_id);
  EXPECT_EQ(shell->context("page", second->context_id)->origin, "http://other.localhost");
  // The first document's context is gone with it.
  EXPECT_FALSE(shell->context("page", first->context_id));
  // The id is valid, but it is looked up under a window's label, so an unknown label finds
  // nothing.
  EXPECT_FALSE(shell->context("no-such-window", second->context_id));

  // A binding added later reaches the current document.
  ASSERT_TRUE(shell->add_binding("page", {"__late", [&](const BindingCall& call) {
                                            std::lock_guard lock(mutex);
                                            calls.push_back(call);
                                            arrived.notify_all();
                                          }}));
  // A binding takes a single string, so structured data travels as JSON text and arrives unparsed.
  // No reload happens between adding the binding and calling it.
  ASSERT_TRUE(shell->evaluate("page", "__late(JSON.stringify({id: 1})); 0", 2s));
  auto late = next_call();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->name, "__late");
  EXPECT_EQ(late->payload, R"({"id":1})");
}

// A route's handler that takes its time (here: until the page's binding
// call has come) holds up none of the page's other events.
TEST_F(ShellTest, ASlowRequestAnswerHoldsUpNoBindingCall) {
  std::mutex mutex;
  std::condition_variable called;
  bool binding_called = false;
  auto window = spec("page", "profile", "http://fixture.localhost/a.html");
  window.bindings.push_back({"__probe", [&](const BindingCall&) {
                               std::lock_guard lock(mutex);
                               binding_called = true;
                               called.notify_all();
                             }});
  // Starts at -1, meaning the route was never asked; afterwards 0 means the wait ran out and 1
  // that the binding call came first.
  auto seen_while_waiting = std::make_shared<std::atomic<int>>(-1);
  // Placed at the front so that it comes before the routes spec already put there.
  window.request_routes.insert(window.request_routes.begin(),
                               {"http://fixture.localhost/slow", "",
                                [&, seen_while_waiting](const InterceptedRequest&) -> RequestDecision {
                                  // The wait releases the mutex while it sleeps; otherwise the
                                  // binding's handler could not set the flag.
                                  std::unique_lock lock(mutex);
                                  *seen_while_waiting = called.wait_for(lock, 5s, [&] { return binding_called; });
                                  return Fulfil{200, {{"Content-Type", "text/plain"}}, "slow"};
                                }});
  ASSERT_TRUE(shell->create(window));
  ASSERT_TRUE(wait_title("page", "a"));
  // The page keeps calling until the slow answer is in.
  ASSERT_TRUE(shell->evaluate("page", R"(
      fetch('/slow').then(response => response.text()).then(text => { window.__slow = text; });
      const call = () => { if (!window.__slow) { __probe('waiting'); setTimeout(call, 50); } };
      setTimeout(call, 50);
      0)",
                              2s));
  EXPECT_EQ(wait_value("page", "window.__slow || null"), Value("slow"));
  // The text "slow" arrives even when the calls were held up, since the handler gives up after 5 s
  // and answers anyway. The recorded 1 is what proves the two ran side by side.
  EXPECT_EQ(seen_while_waiting->load(), 1) << "the binding's call waited for the slow answer";
}

// In an ordinary window, and in an application window, whose first address
// follows its own start page in the frame already there. The first-document
// script, asked for once as the hooks go in, runs before the others in the
// window's first address only: the start page does not use it up, and the
// next document goes without it.
TEST_F(ShellTest, ScriptsOnNewDocumentsRunBeforeThePage) {
  for (bool app_window : {false, true}) {
    SCOPED_TRACE(app_window ? "application window" : "ordinary window");
    const std::string label = app_window ? "app" : "page";
    auto window = spec(label, label, "http://fixture.localhost/early.html");
    window.app_window = app_window;
    window.title = "Lumora";
    // Reads what the first-document script left, so the title shows the order:
    // "fixture.localhost+first" if that script ran earlier, plain "fixture.localhost" if it ran
    // later or not at all.
    window.new_document_scripts.push_back("window.__early = location.host + (window.__first || '')");
    auto asked = std::make_shared<std::atomic<int>>(0);
    window.first_document_script = [asked] {
      ++*asked;
      return std::string("window.__first = '+first'");
    };
    ASSERT_TRUE(shell->create(window));
    ASSERT_TRUE(wait_title(label, "early:fixture.localhost+first"));
    EXPECT_EQ(asked->load(), 1);

    // Appends to window.__early, so it works only when run after the script given at creation. In
    // the next document window.__first is unset, which leaves "fixture.localhost" plus "+later".
    ASSERT_TRUE(shell->add_script_on_new_document(label, "window.__early += '+later'"));
    ASSERT_TRUE(shell->navigate(label, "http://fixture.localhost/early.html?again"));
    EXPECT_TRUE(wait_title(label, "early:fixture.localhost+later"))
        << json::to_text(shell->evaluate(label, "document.title", 2s).value_or(Value()));
    // Still 1: the second document did not ask for the first-document script again.
    EXPECT_EQ(asked->load(), 1);
  }
}

TEST_F(ShellTest, WindowsOfOneProfileShareStorageAndProfilesAreIsolated) {
  // The profile is a path below home, so two accounts can share a parent folder and still be
  // separate profiles.
  ASSERT_TRUE(shell->create(spec("first", "accounts/one", "http://fixture.localhost/a.html")));
  ASSERT_TRUE(shell->create(spec("second", "accounts/one", "http://fixture.localhost/b.html")));
  ASSERT_TRUE(shell->create(spec("stranger", "accounts/two", "http://fixture.localhost/b.html")));
  for (auto label : {"first", "second", "stranger"}) ASSERT_TRUE(wait_title(label, label == std::string("first") ? "a" : "b"));

  ASSERT_TRUE(shell->evaluate(
      "first", "document.cookie = 'who=one; max-age=3600'; localStorage.setItem('who', 'one'); 0", 2s));
  const char* read = "[document.cookie, localStorage.getItem('who')]";
  // The second window sees the cookie and the stored value without a reload, as both windows
  // belong to one profile.
  EXPECT_EQ(*shell->evaluate("second", read, 2s), Value::array({"who=one", "one"}));
  // The stranger shows the same page of the same site, so the profile alone keeps the data from
  // it: no cookies, and null for the missing key.
  EXPECT_EQ(*shell->evaluate("stranger", read, 2s), Value::array({"", nullptr}));

  // The shared parent is checked as well, since it is created along with the profiles and must be
  // just as private.
  for (auto folder : {"accounts", "accounts/one", "accounts/two"}) {
    struct stat info {};
    ASSERT_EQ(::stat((home / folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace lumora::shell
