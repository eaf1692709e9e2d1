#pragma once
// Outside text (window and tab titles, the targets named after them) as the interface shows it.
#include <string>
#include <string_view>

namespace sweeply {

// The text with each control that reorders the text around it (the embeddings and overrides U+202A–U+202E,
// the isolates U+2066–U+2069) shown as a visible mark naming it: a title cannot then show its characters
// in another order than it holds them ("invoice[RLO]gnp.exe", not "invoiceexe.png"), nor reorder the
// text beside it. Everything else is kept as it is, right-to-left titles included.
std::string shownText(std::string_view);

} // namespace sweeply
