#include "shell/bridge.h"

#include <algorithm>

namespace tavo::shell {
namespace {

BridgeVerdict refused(std::string text) { return {BridgeVerdict::Kind::refused, std::move(text), nullptr, {}}; }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

int hex_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
  return hex_value(json.substr(at + 2, 4));
}

// The trusted half's message with every lone UTF-16 surrogate escape
// ("\ud800" without its partner) written as U+FFFD, as the page's own
// conversion of such a string to text would; pairs and all else unchanged.
std::string mend_lone_surrogates(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i++];
      continue;
    }
    const int unit = escaped_unit(json, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escaped_unit(json, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(json.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      // Any other escape, the backslash's own included, as it stands.
      out.append(json.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string bridge_wire_text(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string bridge_world_script(std::string_view script, const std::vector<std::string>& opener_prefixes) {
  std::string out(script);
  const std::string list = Json(opener_prefixes).dump(-1, ' ', false, Json::error_handler_t::replace);
  for (auto at = out.find(OPENER_PREFIXES_SLOT); at != std::string::npos;
       at = out.find(OPENER_PREFIXES_SLOT, at + list.size()))
    out.replace(at, OPENER_PREFIXES_SLOT.size(), list);
  return out;
}

BridgeVerdict judge_bridge_call(const Grant& grant, const std::vector<Command>& commands,
                                std::string_view window_label, const std::string* message) {
  const std::string refused_text(BRIDGE_REFUSED);
  if (!message) return refused(refused_text);
  const Json request = Json::parse(mend_lone_surrogates(*message), nullptr, false);
  // Only the trusted half posts here, always JSON: anything else is no
  // question of who the page is.
  if (request.is_discarded()) return refused(std::string(BRIDGE_MALFORMED));
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
      !request.contains("href") || !request["href"].is_string())
    return refused(refused_text);

  // Who is calling: the top-level page of this window, by the address its
  // trusted half read. Only granted pages of the granted window may call.
  if (window_label != grant.window) return refused(refused_text);
  if (!grant.covers || !grant.covers(request["href"].get<std::string>())) return refused(refused_text);

  const std::string name = request["cmd"].get<std::string>();
  Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();

  // The opener's operation is the shell's own; every other name must be a
  // command. Either is called only as the grant allows.
  const bool opener = name == OPENER_COMMAND;
  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  if (!opener && command == commands.end()) return refused("Unbekannter Befehl \u201e" + name + "\u201c.");
  if (!contains(grant.commands, name)) return refused(refused_text);

  if (opener) {
    if (!args.contains("url") || !args["url"].is_string()) return refused("Der Link hat keine Adresse.");
    std::string uri = args["url"].get<std::string>();
    if (!grant.may_open || !grant.may_open(uri))
      return refused("Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen.");
    return {BridgeVerdict::Kind::opener, std::move(uri), nullptr, {}};
  }
  for (const auto& arg : command->string_args)
    if (!args.contains(arg) || !args[arg].is_string())
      return refused("Befehl \u201e" + name + "\u201c: das Argument \u201e" + arg + "\u201c fehlt oder ist kein Text.");
  return {BridgeVerdict::Kind::run, {}, &*command, std::move(args)};
}

}  // namespace tavo::shell
