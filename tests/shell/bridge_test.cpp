// The bridge's judgement as a table: window label × page address × command
// × arguments → verdict.
#include <gtest/gtest.h>

#include "regeln/navigation.h"
#include "shell/bridge.h"

namespace {

using tavo::shell::BridgeVerdict;
using tavo::shell::Command;
using tavo::shell::Grant;
using tavo::shell::Json;
using Kind = BridgeVerdict::Kind;

// Both texts come from the bridge's own constants, so the rows check which of the two a caller
// gets, not how it is worded.
const std::string REFUSED(tavo::shell::BRIDGE_REFUSED);
const std::string MALFORMED(tavo::shell::BRIDGE_MALFORMED);

// The permission set the tests start from; some then change their own copy. It differs from the
// list in commands(), and rows depend on that: update_suchen is known there but not granted here,
// which gives REFUSED, while opener:open is granted here without an entry there and still yields
// an opener verdict.
Grant grant() {
  Grant g;
  g.window = "main";
  // The app's own rule for which pages the grant covers.
  g.covers = [](const std::string& page) { return tavo::regeln::seite_freigegeben(page); };
  g.commands = {"start_modus", "firma_setzen", "opener:open"};
  // A stand-in for the app's outside-link rule (tests/lib/hinaus_test.cpp
  // runs the real one through this judgement): the shell hands the address
  // to it exactly as the page sent it.
  g.may_open = [](const std::string& uri) { return uri.starts_with("https://") || uri.starts_with(" mailto:"); };
  return g;
}

// Each entry holds a name, the arguments that must be present as text, and a handler. Because
// firma_setzen lists eingabe, a call without it, or with the number 5 in it, is refused with a
// text that names command and argument.
std::vector<Command> commands() {
  // The handler can stay empty because judging only picks a command; these tests do not invoke it.
  auto nothing = [](tavo::shell::App&, const Json&, tavo::shell::ReplyPtr) {};
  return {{"start_modus", {}, nothing}, {"firma_setzen", {"eingabe"}, nothing}, {"update_suchen", {}, nothing}};
}

// Builds what a page would send: command, arguments and address in one JSON object, with empty
// arguments by default. The result has all three keys and is well formed, so rows about a missing
// address, a lone surrogate or broken JSON write their message out themselves.
std::string message(const std::string& cmd, const std::string& href, const Json& args = Json::object()) {
  return Json{{"cmd", cmd}, {"args", args}, {"href", href}}.dump();
}

// One call and the verdict expected for it. What text is compared with depends on kind, and args
// counts for run rows alone, so the other rows leave it at its null default.
struct Row {
  const char* what;
  std::string label;
  std::optional<std::string> message;  // null: not a string at all
  Kind kind;
  std::string text;     // refused: the text; opener: the address; run: the command
  Json args = nullptr;  // run: the arguments handed on
};

// The rows also fix the order of the checks. Text that is not JSON gives MALFORMED without a
// judgement on the page. The page comes before the command, so starten from evil.example gets
// REFUSED and not the text about an unknown command. An unknown name is reported before the grant
// is asked, which is why starten and update_suchen end differently on the same page.
TEST(Bridge, JudgesEveryCallByWindowPageCommandAndArguments) {
  const std::string dash = "https://werkhof.tavo.test/start";
  const std::string start = "tavo://localhost/index.html";
  const Row rows[] = {
      {"start page, granted command", "main", message("start_modus", start), Kind::run, "start_modus", Json::object()},
      {"dashboard with port, query, fragment", "main", message("start_modus", "https://a.b.tavo.test:8443/x?y#z"),
       Kind::run, "start_modus", Json::object()},
      {"string argument present", "main", message("firma_setzen", dash, {{"eingabe", "werkhof"}}), Kind::run,
       "firma_setzen", Json{{"eingabe", "werkhof"}}},
      {"arguments that are no object count as none", "main",
       Json{{"cmd", "start_modus"}, {"args", "x"}, {"href", dash}}.dump(), Kind::run, "start_modus", Json::object()},
      {"another window", "zweites", message("start_modus", dash), Kind::refused, REFUSED},
      {"bare service domain", "main", message("start_modus", "https://tavo.test/"), Kind::refused, REFUSED},
      {"plain http of a company", "main", message("start_modus", "http://werkhof.tavo.test/"), Kind::refused, REFUSED},
      {"domain inside another host", "main", message("start_modus", "https://werkhof.tavo.test.example/"),
       Kind::refused, REFUSED},
      {"domain only as user info", "main", message("start_modus", "https://x.tavo.test@evil.example/"), Kind::refused,
       REFUSED},
      {"asset scheme on another host", "main", message("start_modus", "tavo://evil/index.html"), Kind::refused,
       REFUSED},
      {"asset host over https", "main", message("start_modus", "https://localhost/index.html"), Kind::refused,
       REFUSED},
      {"about:blank", "main", message("start_modus", "about:blank"), Kind::refused, REFUSED},
      {"address that does not parse", "main", message("start_modus", "https://[::1"), Kind::refused, REFUSED},
      {"not a string", "main", std::nullopt, Kind::refused, REFUSED},
      {"not JSON: malformed, which says nothing about the page", "main", std::string("{cmd:"), Kind::refused,
       MALFORMED},
      {"a NUL in an unknown command's name stays in the text", "main",
       message(std::string("star\0ten", 8), dash), Kind::refused,
       std::string("Unbekannter Befehl \u201estar\0ten\u201c.", 34)},
      {"a lone high surrogate from a granted page becomes U+FFFD", "main",
       R"({"cmd":"firma_setzen","args":{"eingabe":"\ud800werkhof"},"href":"https://werkhof.tavo.test/"})",
       Kind::run, "firma_setzen", Json{{"eingabe", "\ufffdwerkhof"}}},
      {"a lone low surrogate, and a high one at the end", "main",
       R"({"cmd":"firma_setzen","args":{"eingabe":"a\uDC00b\ud83d"},"href":"https://werkhof.tavo.test/"})",
       Kind::run, "firma_setzen", Json{{"eingabe", "a\ufffdb\ufffd"}}},
      {"a pair stays one character; an escaped backslash before u is no escape", "main",
       R"({"cmd":"firma_setzen","args":{"eingabe":"\ud83d\ude00\\ud800"},"href":"https://werkhof.tavo.test/"})",
       Kind::run, "firma_setzen", Json{{"eingabe", "\U0001F600\\ud800"}}},
      {"a lone surrogate from a page outside the grant is still refused for the page", "main",
       R"({"cmd":"firma_setzen","args":{"eingabe":"\ud800"},"href":"https://evil.example/"})", Kind::refused,
       REFUSED},
      {"no address", "main", Json{{"cmd", "start_modus"}}.dump(), Kind::refused, REFUSED},
      {"address not a string", "main", Json{{"cmd", "start_modus"}, {"href", 5}}.dump(), Kind::refused, REFUSED},
      {"command not a string", "main", Json{{"cmd", 1}, {"href", dash}}.dump(), Kind::refused, REFUSED},
      {"unknown command", "main", message("starten", dash), Kind::refused, "Unbekannter Befehl \u201estarten\u201c."},
      {"unknown command from a foreign page: the page is judged first", "main",
       message("starten", "https://evil.example/"), Kind::refused, REFUSED},
      {"known command outside the grant", "main", message("update_suchen", dash), Kind::refused, REFUSED},
      {"argument missing", "main", message("firma_setzen", dash), Kind::refused,
       "Befehl \u201efirma_setzen\u201c: das Argument \u201eeingabe\u201c fehlt oder ist kein Text."},
      {"argument a number", "main", message("firma_setzen", dash, {{"eingabe", 5}}), Kind::refused,
       "Befehl \u201efirma_setzen\u201c: das Argument \u201eeingabe\u201c fehlt oder ist kein Text."},
      {"opener, web address", "main", message("opener:open", dash, {{"url", "https://example.org/a"}}), Kind::opener,
       "https://example.org/a"},
      {"opener, mail address as given", "main", message("opener:open", start, {{"url", " mailto:a@b.example"}}),
       Kind::opener, " mailto:a@b.example"},
      {"opener, what the rule refuses", "main", message("opener:open", start, {{"url", "mailto:a@b.example"}}),
       Kind::refused, "Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen."},
      {"opener, scheme in capitals", "main", message("opener:open", dash, {{"url", "HTTPS://example.org/"}}),
       Kind::refused, "Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen."},
      {"opener, file address", "main", message("opener:open", dash, {{"url", "file:///etc/passwd"}}), Kind::refused,
       "Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen."},
      {"opener, no address", "main", message("opener:open", dash), Kind::refused, "Der Link hat keine Adresse."},
      {"opener from a foreign page", "main", message("opener:open", "https://evil.example/", {{"url", dash}}),
       Kind::refused, REFUSED},
      {"opener from another window", "zweites", message("opener:open", dash, {{"url", dash}}), Kind::refused,
       REFUSED},
  };
  const Grant g = grant();
  // Kept in a variable until the loop ends, since verdict.command is followed as a pointer after
  // the call and could point into this list.
  const auto list = commands();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A null pointer tells the judgement that the page sent something other than a string;
    // otherwise it gets the address of the string inside the optional.
    const auto verdict = tavo::shell::judge_bridge_call(g, list, row.label, row.message ? &*row.message : nullptr);
    EXPECT_EQ(verdict.kind, row.kind);
    // Branches on the expected kind, not on the one returned: the check above does not stop the
    // test, so after a mismatch the fields are still compared with what the row asks for.
    switch (row.kind) {
      case Kind::refused:
      case Kind::opener:
        EXPECT_EQ(verdict.text, row.text);
        EXPECT_EQ(verdict.command, nullptr);
        break;
      case Kind::run:
        // This has to stop the test on null, because the next check reads through the pointer.
        ASSERT_NE(verdict.command, nullptr);
        EXPECT_EQ(verdict.command->name, row.text);
        EXPECT_EQ(verdict.args, row.args);
        break;
    }
  }
}

// The opener's operation is granted like any command: a grant without it,
// or without a rule for what may go out, hands nothing to the desktop.
TEST(Bridge, TheOpenerOnlyAsTheGrantAllows) {
  const std::string dash = "https://werkhof.tavo.test/start";
  const std::string call = message("opener:open", dash, {{"url", "https://example.org/"}});
  const std::string link_refused = "Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen.";
  Grant without = grant();
  without.commands = {"start_modus"};
  Grant no_rule = grant();
  // Takes the rule away but leaves opener:open among the commands. The refusal then carries the
  // text about the link, whereas a grant without the command gives REFUSED, so the two cases can
  // be told apart.
  no_rule.may_open = nullptr;
  const struct {
    const char* what;
    Grant grant;
    Kind kind;
    std::string text;
  } rows[] = {
      {"granted", grant(), Kind::opener, "https://example.org/"},
      {"not in the grant", without, Kind::refused, REFUSED},
      {"no rule for what goes out", no_rule, Kind::refused, link_refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The command list is a temporary that is gone after this statement, so the checks below read
    // kind and text and do not follow verdict.command.
    const auto verdict = tavo::shell::judge_bridge_call(row.grant, commands(), "main", &call);
    EXPECT_EQ(verdict.kind, row.kind);
    EXPECT_EQ(verdict.text, row.text);
  }
}

// The trusted half gets the grant's opener prefixes as an array literal,
// wherever it asks for them; the rest of the script stays as it is.
TEST(Bridge, TheTrustedHalfGetsTheOpenerPrefixes) {
  const std::string slot(tavo::shell::OPENER_PREFIXES_SLOT);
  // The replacement works on plain text: two slots side by side with the prefix a become
  // ["a"]["a"]. An empty list still fills the slot, with [], so an expression remains there. A
  // quote inside a prefix is escaped and cannot end the literal early.
  const struct {
    const char* what;
    std::string script;
    std::vector<std::string> prefixes;
    std::string out;
  } rows[] = {
      {"the list", "var P = " + slot + ";", {"https://", "tel:"}, R"(var P = ["https://","tel:"];)"},
      {"twice", slot + slot, {"a"}, R"(["a"]["a"])"},
      {"none", "x = " + slot, {}, "x = []"},
      {"quotes written as JSON", slot, {"a\"b"}, R"(["a\"b"])"},
      {"no slot", "unchanged", {"https://"}, "unchanged"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(tavo::shell::bridge_world_script(row.script, row.prefixes), row.out);
  }
}

TEST(Bridge, TextsForTheEngineArriveWhole) {
  // The engine cuts its error message at the first NUL; the wire form has
  // none, and parsing it gives the text back.
  const struct {
    const char* what;
    std::string text;
    // Differs from text only in the row with the byte 0xFF, which cannot occur in UTF-8 and comes
    // back as U+FFFD.
    std::string back;  // what the page gets
  } rows[] = {
      {"a NUL inside", std::string("\u201ekon\0trolle\u201c ist keine g\u00fcltige Firmenadresse.", 50),
       std::string("\u201ekon\0trolle\u201c ist keine g\u00fcltige Firmenadresse.", 50)},
      {"quotes, backslash, line break", "a\"b\\c\nd", "a\"b\\c\nd"},
      {"invalid UTF-8 is replaced, the rest kept", "x\xffy", "x\ufffdy"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string wire = tavo::shell::bridge_wire_text(row.text);
    EXPECT_EQ(wire.find('\0'), std::string::npos);
    EXPECT_EQ(Json::parse(wire).get<std::string>(), row.back);
  }
}

TEST(Bridge, NoRuleForPagesCoversNone) {
  Grant g = grant();
  // Page and command would pass with the unchanged grant, so the refusal comes from this line
  // alone: a missing rule means no page, not every page.
  g.covers = nullptr;
  const std::string call = message("start_modus", "https://werkhof.tavo.test/");
  const auto verdict = tavo::shell::judge_bridge_call(g, commands(), "main", &call);
  EXPECT_EQ(verdict.kind, Kind::refused);
  EXPECT_EQ(verdict.text, REFUSED);
}

}  // namespace
