// Fuzz target: any JSON text as the `edits` argument of the presentation commands. The reader
// answers a record or its mismatch text; a record read from an object keeps the object's
// version and its number of box edits. Each record is then applied to a small deck in memory
// by the same rewrite the preview and the save use: it answers changes or one refusal, and
// removes only parts the deck has.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/dispatch/args.h"
#include "base/json.h"
#include "core/office/edit/deck/deck_testing.h"
#include "core/office/edit/deck/rewrite.h"

namespace {

const tw::office::edit::EditPackage& small_deck() {
  namespace t = tw::office::edit::testing;
  static const tw::office::edit::EditPackage package = [] {
    t::TestDeck deck;
    deck.slides.push_back(
        {t::text_shape(2, "Title", "<p:ph type=\"title\"/>", t::para("One")), "", 1});
    deck.slides.push_back(
        {t::text_shape(2, "Body", "<p:ph idx=\"1\"/>",
                       t::para("a") + "<a:p><a:r><a:t>b</a:t></a:r><a:br/></a:p>"),
         " show=\"0\"",
         1,
         "<a:p/>",
         {{"slide", "slide1.xml"}}});
    deck.slides.push_back({});
    return t::deck_package(deck);
  }();
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tw::parse_json_strict(text);
  if (!value) return 0;
  const auto edits = tw::app::ArgValue<tw::office::edit::DeckEdits>::read(*value);
  if (!edits) {
    if (edits.error().message.empty()) __builtin_trap();
    return 0;
  }
  if (value->is_object()) {
    if ((*value)["version"].get<std::string>() != edits->version) __builtin_trap();
    const auto texts = value->find("texts");
    if (texts != value->end() && texts->is_array() && texts->size() != edits->texts.size())
      __builtin_trap();
  } else if (!value->is_array() || value->empty() || value->size() > 3) {
    __builtin_trap();
  }
  const auto& package = small_deck();
  const auto changes = tw::office::edit::rewrite_deck(package, *edits);
  if (changes) {
    for (const auto& name : changes->removed)
      if (!package.parts.contains(name)) __builtin_trap();
  } else if (changes.error().message.empty()) {
    __builtin_trap();
  }
  return 0;
}
