// The IPC bridge's judgement: who may call what. Plain data in, a verdict
// out; the GTK side only unpacks the message and carries the verdict out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tavo::shell {

// The command name with which the trusted half asks the URL opener.
inline constexpr std::string_view OPENER_COMMAND = "opener:open";
// The bridge's own text for a caller outside the grant.
inline constexpr std::string_view BRIDGE_REFUSED = "Diese Seite darf keine Befehle der App aufrufen.";
// Its text for a message the trusted half did not write as it does.
inline constexpr std::string_view BRIDGE_MALFORMED = "Die Anfrage an die App ist fehlerhaft.";

struct BridgeVerdict {
  enum class Kind { refused, opener, run };
  Kind kind = Kind::refused;
  // refused: the text the page's call is rejected with. opener: the address.
  std::string text;
  // run: the command and its checked arguments (always an object).
  const Command* command = nullptr;
  Json args;
};

// A text for the engine's error message, which is cut at the first NUL: as
// a JSON string literal (invalid UTF-8 replaced), which the trusted half
// turns back into the text, whatever it holds.
std::string bridge_wire_text(std::string_view text);

// Where the trusted half's script wants the opener's prefixes.
inline constexpr std::string_view OPENER_PREFIXES_SLOT = "__OEFFNER_PRAEFIXE__";

// The trusted half's script with the grant's opener prefixes written in (as
// a JSON array) wherever it asks for them.
std::string bridge_world_script(std::string_view script, const std::vector<std::string>& opener_prefixes);

// Judges one message of the trusted half. `message` is its text, or null
// when the message was not a string at all. The page's address in it was
// read by the trusted half; the window's label comes from the shell.
BridgeVerdict judge_bridge_call(const Grant& grant, const std::vector<Command>& commands,
                                std::string_view window_label, const std::string* message);

}  // namespace tavo::shell
