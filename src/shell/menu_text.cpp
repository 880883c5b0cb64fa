/*
 * Builds the marked label in one pass over its bytes.
 */
#include "shell/menu_text.h"

namespace tavo::shell {

std::string mnemonic_label(std::string_view label, std::string_view mnemonic) {
  const std::size_t at = mnemonic.empty() ? std::string_view::npos : label.find(mnemonic);
  std::string marked;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Comes before the doubling: "a_b" with mnemonic "b" gives "a___b".
    if (i == at) marked += '_';
    if (label[i] == '_') marked += '_';
    marked += label[i];
  }
  return marked;
}

}  // namespace tavo::shell
