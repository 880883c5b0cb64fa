// Menu labels as GTK reads them, apart from GTK.
#pragma once

#include <string>
#include <string_view>

namespace tavo::shell {

// `label` with its mnemonic marked for gtk_label_set_text_with_mnemonic: an
// underscore before the first occurrence of `mnemonic`, and every underscore
// of the label doubled so that it shows as itself. With an empty mnemonic,
// or one the label does not contain, nothing is marked.
std::string mnemonic_label(std::string_view label, std::string_view mnemonic);

}  // namespace tavo::shell
