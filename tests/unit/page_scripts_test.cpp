// The page scripts run in JavaScriptCore against a small stand-in for the window: a recording
// bridge, clicks with a composed path, and link elements.

#include "services/page_scripts.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The engine keeps its own allocations reachable only from memory the leak checker cannot scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }
#endif

namespace corvane {
namespace {

constexpr std::string_view kStandIn = R"js(
var window = globalThis;
var document = { title: "Corvane Studio" };
var bridgeCalls = [];
window.__CORVANE_BRIDGE__ = {
  invoke(command, args) {
    bridgeCalls.push({ command, args });
    return Promise.reject(new Error("refused"));  // a refusal is never shown
  },
};
var clickListeners = [];
window.addEventListener = (type, listener) => { if (type === "click") clickListeners.push(listener); };
// Absolute addresses as written; a relative one resolved against the page's folder.
class URL {
  constructor(text, base) {
    const scheme = /^([a-z][a-z0-9+.-]*:)/i.exec(text);
    this.href = scheme ? text : base.replace(/[^/]*$/, "") + text;
    this.protocol = (scheme ? scheme[1] : /^([a-z][a-z0-9+.-]*:)/i.exec(base)[1]).toLowerCase();
  }
}
const page = "corvane://localhost/index.html";
class HTMLAnchorElement {
  constructor(href, target) { this.written = href; this.target = target; this.baseURI = page; }
  hasAttribute(name) { return name === "href" && this.written !== null; }
  get href() { return this.written === null ? "" : new URL(this.written, page).href; }
  get protocol() { return this.written === null ? ":" : new URL(this.written, page).protocol; }
}
// `attributes` as the markup gives them: href, xlink:href, target.
class SVGAElement {
  constructor(attributes) { this.attributes = attributes; this.baseURI = page; }
  hasAttribute(name) { return name in this.attributes; }
  hasAttributeNS(ns, name) {
    return ns === "http://www.w3.org/1999/xlink" && ("xlink:" + name) in this.attributes;
  }
  get href() {
    const a = this.attributes;
    return { baseVal: a.href ?? a["xlink:href"] ?? "" };
  }
  get target() { return { baseVal: this.attributes.target ?? "" }; }
}
// Clicks `path` (innermost first) and tells what reached the host and whether the web view's
// own handling was prevented.
function click(path, init) {
  bridgeCalls = [];
  const event = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false,
                                ctrlKey: false, shiftKey: false }, init);
  event.composedPath = () => path;
  event.preventDefault = () => { event.defaultPrevented = true; };
  const prevented = event.defaultPrevented;
  clickListeners.forEach((listener) => listener(event));
  return JSON.stringify({ calls: bridgeCalls, prevented: !prevented && event.defaultPrevented });
}
)js";

// One context for the whole suite, the scripts added once as on a page. It is never destroyed:
// the engine's teardown trips the sanitizer build's type checks inside the uninstrumented
// library.
class PageScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (context_ != nullptr) return;
    context_ = jsc_context_new();
    run(kStandIn);
    run(dialogs_page_script());
    run(link_opener_page_script());
  }

  // An exception is reported as a non-fatal failure and then cleared, so the next evaluation in
  // the shared context starts clean. The result is the value's string form.
  static std::string run(std::string_view code) {
    JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    char* text = jsc_value_to_string(value);
    // A null string from the engine becomes an empty result.
    std::string result = text != nullptr ? text : "";
    g_free(text);
    // Releases the reference that jsc_context_evaluate returned.
    g_object_unref(value);
    return result;
  }

  static inline JSCContext* context_ = nullptr;
};

// The expected result of a click that made exactly one link_open call for url and prevented the
// web view's handling. The URL is pasted in without escaping, and no test URL contains a quote or
// backslash.
std::string opened(const std::string& url) {
  return R"({"calls":[{"command":"link_open","args":{"url":")" + url + R"("}}],"prevented":true})";
}
// The expected result of a click that neither called the host nor prevented anything.
const std::string kLeftAlone = R"({"calls":[],"prevented":false})";

struct ClickCase {
  // path is a JavaScript array literal, innermost element first. init is an object literal merged
  // over the event's defaults, and outcome is the expected JSON from click().
  std::string what, path, init, outcome;
};

// The cases require a primary click with no Alt or Meta on an event the page has not already
// prevented. The target must be _blank in any letter case, or Ctrl or Shift must be held. http,
// https, mailto and tel addresses are handed over; ftp and the program's own page are not. A link
// anywhere on the path counts, including SVG links and ones reached through a shadow root.
TEST_F(PageScriptTest, HandsOutwardLinksToTheSystem) {
  const std::string https = "https://tandora.example/support";
  const std::string blank = "[new HTMLAnchorElement('" + https + "', '_blank')]";
  const std::vector<ClickCase> cases = {
      {"primary click, target _blank", blank, "{}", opened(https)},
      {"middle button", blank, "{button: 1}", kLeftAlone},
      {"Alt held", blank, "{altKey: true}", kLeftAlone},
      {"Meta held", blank, "{metaKey: true}", kLeftAlone},
      {"already prevented by the page", blank, "{defaultPrevented: true}", kLeftAlone},
      {"no target, no modifier", "[new HTMLAnchorElement('" + https + "', '')]", "{}", kLeftAlone},
      {"Ctrl-click on mailto", "[new HTMLAnchorElement('mailto:hi@tandora.example', '')]",
       "{ctrlKey: true}", opened("mailto:hi@tandora.example")},
      {"Shift-click on tel", "[new HTMLAnchorElement('tel:+4912345', '')]", "{shiftKey: true}",
       opened("tel:+4912345")},
      {"ftp even with _blank", "[new HTMLAnchorElement('ftp://tandora.example/', '_blank')]", "{}",
       kLeftAlone},
      {"link without address", "[new HTMLAnchorElement(null, '_blank')]", "{}", kLeftAlone},
      {"no link on the path", "[{}, {}]", "{}", kLeftAlone},
      {"text inside a link inside a shadow root",
       "[{}, new HTMLAnchorElement('http://192.168.4.1/', '_blank'), {}, {}]", "{}",
       opened("http://192.168.4.1/")},
      {"target _BLANK", "[new HTMLAnchorElement('" + https + "', '_BLANK')]", "{}", opened(https)},
      {"target _Blank", "[new HTMLAnchorElement('" + https + "', '_Blank')]", "{}", opened(https)},
      {"a target named like _blank but not the keyword",
       "[new HTMLAnchorElement('" + https + "', '_blank2')]", "{}", kLeftAlone},
      {"text inside an SVG link, target _blank",
       "[{}, new SVGAElement({href: '" + https + "', target: '_blank'}), {}]", "{}", opened(https)},
      {"SVG link with xlink:href, target _BLANK",
       "[new SVGAElement({'xlink:href': 'http://192.168.4.1/', target: '_BLANK'})]", "{}",
       opened("http://192.168.4.1/")},
      {"Ctrl-click on an SVG mailto link", "[new SVGAElement({href: 'mailto:hi@tandora.example'})]",
       "{ctrlKey: true}", opened("mailto:hi@tandora.example")},
      {"SVG link without target or modifier", "[new SVGAElement({href: '" + https + "'})]", "{}",
       kLeftAlone},
      {"SVG link without address", "[new SVGAElement({target: '_blank'})]", "{}", kLeftAlone},
      {"SVG link to the program's own page",
       "[new SVGAElement({href: 'help.html', target: '_blank'})]", "{}", kLeftAlone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a click() call as source text and evaluates it in the shared context. The
    // JSON key order comes from click() itself.
    EXPECT_EQ(run("click(" + c.path + ", " + c.init + ")"), c.outcome);
  }
}

TEST_F(PageScriptTest, AlertReturnsAtOnceAndConfirmGivesAPromise) {
  EXPECT_EQ(run("bridgeCalls = []; String(alert('Saved'))"), "undefined");
  EXPECT_EQ(
      run("JSON.stringify(bridgeCalls)"),
      R"([{"command":"dialog_message","args":{"message":"Saved","title":"Corvane Studio"}}])");
  EXPECT_EQ(run("bridgeCalls = []; const answer = confirm('Reboot?'); answer.catch(() => {}); "
                "String(answer instanceof Promise)"),
            "true");
  EXPECT_EQ(run("JSON.stringify(bridgeCalls)"),
            R"([{"command":"dialog_ask","args":{"message":"Reboot?","title":"Corvane Studio"}}])");
}

}  // namespace
}  // namespace corvane
