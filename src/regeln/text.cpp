/*
 * Trims white space and lower-cases UTF-8 text, with ICU supplying the Unicode rules. Trimming
 * only narrows a view, so its result lives no longer than the caller's bytes, while lower-casing
 * builds a new string by way of UTF-16.
 */
#include "regeln/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "url/utf8.h"

namespace tavo::regeln {
namespace {

// U8_NEXT and U8_PREV yield a negative value for an ill-formed sequence, which therefore ends the
// trimming.
bool ist_leerraum(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view leer_trimmen(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto laenge = static_cast<int32_t>(text.size());

  int32_t anfang = 0;
  while (anfang < laenge) {
    int32_t i = anfang;
    UChar32 c;
    U8_NEXT(s, i, laenge, c);
    if (!ist_leerraum(c)) break;
    anfang = i;
  }
  int32_t ende = laenge;
  while (ende > anfang) {
    int32_t i = ende;
    UChar32 c;
    // Stepping back stops at anfang, so text that is all white ends up empty. For the bytes C2 A0
    // 61 20, anfang is 2 and ende 3, leaving "a".
    U8_PREV(s, anfang, i, c);
    if (!ist_leerraum(c)) break;
    ende = i;
  }
  return text.substr(static_cast<size_t>(anfang), static_cast<size_t>(ende - anfang));
}

std::string klein(std::string_view text) {
  const std::string sauber = url::repair_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 → UTF-16, lower-case, back. Lowering can grow the text, so ask
  // ICU for the needed size each time.
  int32_t u16_laenge = 0;
  u_strFromUTF8(nullptr, 0, &u16_laenge, sauber.data(), static_cast<int32_t>(sauber.size()), &status);
  // The sizing call reports a buffer overflow by design, and ICU functions do nothing when entered
  // with a failure status, so it is cleared before each real call.
  status = U_ZERO_ERROR;
  std::vector<UChar> u16(static_cast<size_t>(u16_laenge) + 1);
  u_strFromUTF8(u16.data(), static_cast<int32_t>(u16.size()), &u16_laenge, sauber.data(),
                static_cast<int32_t>(sauber.size()), &status);
  // On failure the caller gets the repaired text with its capitals.
  if (U_FAILURE(status)) return sauber;

  status = U_ZERO_ERROR;
  int32_t klein_laenge = u_strToLower(nullptr, 0, u16.data(), u16_laenge, "", &status);
  status = U_ZERO_ERROR;
  // "İ" is one UTF-16 unit but lowers to two, so this buffer holds three with the terminator.
  std::vector<UChar> u16_klein(static_cast<size_t>(klein_laenge) + 1);
  u_strToLower(u16_klein.data(), static_cast<int32_t>(u16_klein.size()), u16.data(), u16_laenge, "", &status);
  if (U_FAILURE(status)) return sauber;

  status = U_ZERO_ERROR;
  int32_t u8_laenge = 0;
  u_strToUTF8(nullptr, 0, &u8_laenge, u16_klein.data(), klein_laenge, &status);
  status = U_ZERO_ERROR;
  std::string ergebnis(static_cast<size_t>(u8_laenge), '\0');
  // Exactly the needed room: ICU then leaves out the terminator and warns,
  // which is not a failure.
  u_strToUTF8(ergebnis.data(), u8_laenge, &u8_laenge, u16_klein.data(), klein_laenge, &status);
  if (U_FAILURE(status)) return sauber;
  return ergebnis;
}

}  // namespace tavo::regeln
