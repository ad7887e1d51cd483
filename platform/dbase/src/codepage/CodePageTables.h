#pragma once
// The two DOS code pages ICU does not carry, as the characters of bytes 0x80-0xFF (bytes
// below 0x80 are ASCII in both).
#include <array>
#include <cstddef>
#include <string_view>

namespace dbase {

// Bytes 0xB0-0xFF, the same in both: box drawing, blocks, Greek and mathematical signs.
inline constexpr std::array<char32_t, 80> kDosGraphicsHigh = {
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// A page's bytes 0x80-0xFF: its own letters for 0x80-0xAF, then the shared signs.
constexpr std::array<char32_t, 128> dosHigh(const std::array<char32_t, 48>& letters)
{
    std::array<char32_t, 128> out{};
    for (std::size_t i = 0; i < letters.size(); ++i)
        out[i] = letters[i];
    for (std::size_t i = 0; i < kDosGraphicsHigh.size(); ++i)
        out[letters.size() + i] = kDosGraphicsHigh[i];
    return out;
}

// Kamenicky (Czech and Slovak DOS, code page 895).
inline constexpr std::array<char32_t, 128> kKamenickyHigh = dosHigh({
    U'Č', U'ü', U'é', U'ď', U'ä', U'Ď', U'Ť', U'č', U'ě', U'Ě', U'Ĺ', U'Í', U'ľ', U'ĺ', U'Ä', U'Á',
    U'É', U'ž', U'Ž', U'ô', U'ö', U'Ó', U'ů', U'Ú', U'ý', U'Ö', U'Ü', U'Š', U'Ľ', U'Ý', U'Ř', U'ť',
    U'á', U'í', U'ó', U'ú', U'ň', U'Ň', U'Ů', U'Ô', U'š', U'ř', U'ŕ', U'Ŕ', U'¼', U'§', U'«', U'»',
});

// Mazovia (Polish DOS, code page 620).
inline constexpr std::array<char32_t, 128> kMazoviaHigh = dosHigh({
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'ą', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ć', U'Ä', U'Ą',
    U'Ę', U'ę', U'ł', U'ô', U'ö', U'Ć', U'û', U'ù', U'Ś', U'Ö', U'Ü', U'¢', U'Ł', U'¥', U'ś', U'ƒ',
    U'Ź', U'Ż', U'ó', U'Ó', U'ń', U'Ń', U'ź', U'ż', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
});

// The DOS code page number for a locale name ("ja_JP.UTF-8" -> 932, "C" -> 437).
int dosCodePageForLocale(std::string_view locale);

} // namespace dbase
