#include "shell/bridge.h"

#include <algorithm>

#include "url/url.h"

namespace tavo::shell {
namespace {

BridgeVerdict refused(std::string text) { return {BridgeVerdict::Kind::refused, std::move(text), nullptr, {}}; }

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

bool pattern_matches(const PagePattern& pattern, const url::Url& page) {
  if (page.scheme != pattern.scheme || !page.has_host) return false;
  if (!pattern.subdomains) return page.host == pattern.host;
  const std::string suffix = "." + pattern.host;
  return page.host.size() > suffix.size() && page.host.ends_with(suffix);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool page_matches(const PagePattern& pattern, std::string_view page) {
  const auto parsed = url::parse(page);
  return parsed && pattern_matches(pattern, *parsed);
}

BridgeVerdict judge_bridge_call(const Grant& grant, const std::vector<Command>& commands,
                                std::string_view window_label, const std::string* message) {
  const std::string refused_text(BRIDGE_REFUSED);
  if (!message) return refused(refused_text);
  const Json request = Json::parse(*message, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
      !request.contains("href") || !request["href"].is_string())
    return refused(refused_text);

  // Who is calling: the top-level page of this window, by the address its
  // trusted half read. Only granted pages of the granted window may call.
  if (window_label != grant.window) return refused(refused_text);
  const auto page = url::parse(request["href"].get<std::string>());
  if (!page) return refused(refused_text);
  const bool granted = std::any_of(grant.pages.begin(), grant.pages.end(),
                                   [&](const PagePattern& p) { return pattern_matches(p, *page); });
  if (!granted) return refused(refused_text);

  const std::string name = request["cmd"].get<std::string>();
  Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();

  if (name == OPENER_COMMAND) {
    if (!args.contains("url") || !args["url"].is_string()) return refused("Der Link hat keine Adresse.");
    std::string uri = args["url"].get<std::string>();
    if (!contains(grant.opener_schemes, scheme_of(uri)))
      return refused("Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen.");
    return {BridgeVerdict::Kind::opener, std::move(uri), nullptr, {}};
  }

  const auto command =
      std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  if (command == commands.end()) return refused("Unbekannter Befehl \u201e" + name + "\u201c.");
  if (!contains(grant.commands, name)) return refused(refused_text);
  for (const auto& arg : command->string_args)
    if (!args.contains(arg) || !args[arg].is_string())
      return refused("Befehl \u201e" + name + "\u201c: das Argument \u201e" + arg + "\u201c fehlt oder ist kein Text.");
  return {BridgeVerdict::Kind::run, {}, &*command, std::move(args)};
}

}  // namespace tavo::shell
