/*
 * Turns HTML character references in a string into the characters they stand for, in one pass from
 * left to right. Each ampersand is paired with the next semicolon, and the text between them is
 * read either as a number or as a name looked up in a sorted table. Whatever cannot be decoded
 * stays in the output as written, so the decoder has no failure result. Decoded characters are not
 * scanned again: "&amp;lt;" becomes "&lt;", not "<".
 */
#include "services/tipeeestream/KTXCharacterReferences.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of the lookup table. The binary search compares names with strcmp, so rows must stay in
// byte order, capitals before small letters ("ETH" before "Eacute"); a row out of place can make
// its own name or others impossible to find.
struct NamedReference
{
    // Plain ASCII, without the ampersand and the semicolon. A name longer than nine characters
    // would never be found, because the decoder passes over longer references.
    const char* name;
    char32_t codePoint;
};

// The named references of HTML 4 and "apos", sorted by name (case matters:
// "Aacute" and "aacute" differ).
const NamedReference kNamed[] = {
    {"AElig", 0xC6},     {"Aacute", 0xC1},   {"Acirc", 0xC2},    {"Agrave", 0xC0},   {"Alpha", 0x391},
    {"Aring", 0xC5},     {"Atilde", 0xC3},   {"Auml", 0xC4},     {"Beta", 0x392},    {"Ccedil", 0xC7},
    {"Chi", 0x3A7},      {"Dagger", 0x2021}, {"Delta", 0x394},   {"ETH", 0xD0},      {"Eacute", 0xC9},
    {"Ecirc", 0xCA},     {"Egrave", 0xC8},   {"Epsilon", 0x395}, {"Eta", 0x397},     {"Euml", 0xCB},
    {"Gamma", 0x393},    {"Iacute", 0xCD},   {"Icirc", 0xCE},    {"Igrave", 0xCC},   {"Iota", 0x399},
    {"Iuml", 0xCF},      {"Kappa", 0x39A},   {"Lambda", 0x39B},  {"Mu", 0x39C},      {"Ntilde", 0xD1},
    {"Nu", 0x39D},       {"OElig", 0x152},   {"Oacute", 0xD3},   {"Ocirc", 0xD4},    {"Ograve", 0xD2},
    {"Omega", 0x3A9},    {"Omicron", 0x39F}, {"Oslash", 0xD8},   {"Otilde", 0xD5},   {"Ouml", 0xD6},
    {"Phi", 0x3A6},      {"Pi", 0x3A0},      {"Prime", 0x2033},  {"Psi", 0x3A8},     {"Rho", 0x3A1},
    {"Scaron", 0x160},   {"Sigma", 0x3A3},   {"THORN", 0xDE},    {"Tau", 0x3A4},     {"Theta", 0x398},
    {"Uacute", 0xDA},    {"Ucirc", 0xDB},    {"Ugrave", 0xD9},   {"Upsilon", 0x3A5}, {"Uuml", 0xDC},
    {"Xi", 0x39E},       {"Yacute", 0xDD},   {"Yuml", 0x178},    {"Zeta", 0x396},    {"aacute", 0xE1},
    {"acirc", 0xE2},     {"acute", 0xB4},    {"aelig", 0xE6},    {"agrave", 0xE0},   {"alefsym", 0x2135},
    {"alpha", 0x3B1},    {"amp", 0x26},      {"and", 0x2227},    {"ang", 0x2220},    {"apos", 0x27},
    {"aring", 0xE5},     {"asymp", 0x2248},  {"atilde", 0xE3},   {"auml", 0xE4},     {"bdquo", 0x201E},
    {"beta", 0x3B2},     {"brvbar", 0xA6},   {"bull", 0x2022},   {"cap", 0x2229},    {"ccedil", 0xE7},
    {"cedil", 0xB8},     {"cent", 0xA2},     {"chi", 0x3C7},     {"circ", 0x2C6},    {"clubs", 0x2663},
    {"cong", 0x2245},    {"copy", 0xA9},     {"crarr", 0x21B5},  {"cup", 0x222A},    {"curren", 0xA4},
    {"dArr", 0x21D3},    {"dagger", 0x2020}, {"darr", 0x2193},   {"deg", 0xB0},      {"delta", 0x3B4},
    {"diams", 0x2666},   {"divide", 0xF7},   {"eacute", 0xE9},   {"ecirc", 0xEA},    {"egrave", 0xE8},
    {"empty", 0x2205},   {"emsp", 0x2003},   {"ensp", 0x2002},   {"epsilon", 0x3B5}, {"equiv", 0x2261},
    {"eta", 0x3B7},      {"eth", 0xF0},      {"euml", 0xEB},     {"euro", 0x20AC},   {"exist", 0x2203},
    {"fnof", 0x192},     {"forall", 0x2200}, {"frac12", 0xBD},   {"frac14", 0xBC},   {"frac34", 0xBE},
    {"frasl", 0x2044},   {"gamma", 0x3B3},   {"ge", 0x2265},     {"gt", 0x3E},       {"hArr", 0x21D4},
    {"harr", 0x2194},    {"hearts", 0x2665}, {"hellip", 0x2026}, {"iacute", 0xED},   {"icirc", 0xEE},
    {"iexcl", 0xA1},     {"igrave", 0xEC},   {"image", 0x2111},  {"infin", 0x221E},  {"int", 0x222B},
    {"iota", 0x3B9},     {"iquest", 0xBF},   {"isin", 0x2208},   {"iuml", 0xEF},     {"kappa", 0x3BA},
    {"lArr", 0x21D0},    {"lambda", 0x3BB},  {"lang", 0x2329},   {"laquo", 0xAB},    {"larr", 0x2190},
    {"lceil", 0x2308},   {"ldquo", 0x201C},  {"le", 0x2264},     {"lfloor", 0x230A}, {"lowast", 0x2217},
    {"loz", 0x25CA},     {"lrm", 0x200E},    {"lsaquo", 0x2039}, {"lsquo", 0x2018},  {"lt", 0x3C},
    {"macr", 0xAF},      {"mdash", 0x2014},  {"micro", 0xB5},    {"middot", 0xB7},   {"minus", 0x2212},
    {"mu", 0x3BC},       {"nabla", 0x2207},  {"nbsp", 0xA0},     {"ndash", 0x2013},  {"ne", 0x2260},
    {"ni", 0x220B},      {"not", 0xAC},      {"notin", 0x2209},  {"nsub", 0x2284},   {"ntilde", 0xF1},
    {"nu", 0x3BD},       {"oacute", 0xF3},   {"ocirc", 0xF4},    {"oelig", 0x153},   {"ograve", 0xF2},
    {"oline", 0x203E},   {"omega", 0x3C9},   {"omicron", 0x3BF}, {"oplus", 0x2295},  {"or", 0x2228},
    {"ordf", 0xAA},      {"ordm", 0xBA},     {"oslash", 0xF8},   {"otilde", 0xF5},   {"otimes", 0x2297},
    {"ouml", 0xF6},      {"para", 0xB6},     {"part", 0x2202},   {"permil", 0x2030}, {"perp", 0x22A5},
    {"phi", 0x3C6},      {"pi", 0x3C0},      {"piv", 0x3D6},     {"plusmn", 0xB1},   {"pound", 0xA3},
    {"prime", 0x2032},   {"prod", 0x220F},   {"prop", 0x221D},   {"psi", 0x3C8},     {"quot", 0x22},
    {"rArr", 0x21D2},    {"radic", 0x221A},  {"rang", 0x232A},   {"raquo", 0xBB},    {"rarr", 0x2192},
    {"rceil", 0x2309},   {"rdquo", 0x201D},  {"real", 0x211C},   {"reg", 0xAE},      {"rfloor", 0x230B},
    {"rho", 0x3C1},      {"rlm", 0x200F},    {"rsaquo", 0x203A}, {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"scaron", 0x161},   {"sdot", 0x22C5},   {"sect", 0xA7},     {"shy", 0xAD},      {"sigma", 0x3C3},
    {"sigmaf", 0x3C2},   {"sim", 0x223C},    {"spades", 0x2660}, {"sub", 0x2282},    {"sube", 0x2286},
    {"sum", 0x2211},     {"sup", 0x2283},    {"sup1", 0xB9},     {"sup2", 0xB2},     {"sup3", 0xB3},
    {"supe", 0x2287},    {"szlig", 0xDF},    {"tau", 0x3C4},     {"there4", 0x2234}, {"theta", 0x3B8},
    {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE},    {"tilde", 0x2DC},   {"times", 0xD7},
    {"trade", 0x2122},   {"uArr", 0x21D1},   {"uacute", 0xFA},   {"uarr", 0x2191},   {"ucirc", 0xFB},
    {"ugrave", 0xF9},    {"uml", 0xA8},      {"upsih", 0x3D2},   {"upsilon", 0x3C5}, {"uuml", 0xFC},
    {"weierp", 0x2118},  {"xi", 0x3BE},      {"yacute", 0xFD},   {"yen", 0xA5},      {"yuml", 0xFF},
    {"zeta", 0x3B6},     {"zwj", 0x200D},    {"zwnj", 0x200C},
};

// Accepts ASCII digits and letters only, so digits of other scripts do not count as part of a
// number.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Refuses zero, values past the end of Unicode and the surrogate range, whose values are no
// characters by themselves. It takes the wide type so that the range is tested before the value is
// narrowed to char32_t. Control codes pass: "&#150;" gives U+0096, not a dash.
bool isAllowedCodePoint(quint64 value)
{
    return value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

} // namespace

QString KTXDecodeCharacterReferences(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    // Enough for the whole result, since a reference is always longer than what replaces it: the
    // shortest take four characters and give one, and a surrogate pair needs at least "&#65536;".
    out.reserve(text.size());
    const int size = text.size();
    int i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('&')) {
            out.append(c);
            ++i;
            continue;
        }
        // In "5 &lt; 6" the ampersand is at 2 and the semicolon at 5, so the body is the two
        // characters between them and reading goes on at 6. The distance limit of 10 allows a body
        // of nine characters, which leaves room for one leading zero in "&#x010FFFF;" but not for
        // two.
        const int semicolon = text.indexOf(QLatin1Char(';'), i + 1);
        // Longest reference: "&#x10FFFF;" or a name of up to 8 letters.
        if (semicolon < 0 || semicolon - i > 10) {
            out.append(c);
            ++i;
            continue;
        }
        const QString body = text.mid(i + 1, semicolon - i - 1);
        bool decoded = false;
        if (body.startsWith(QLatin1Char('#'))) {
            // The size test comes first because the body may be the "#" alone, which has no
            // character at index 1.
            const bool hex = body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X'));
            const QString digits = body.mid(hex ? 2 : 1);
            // "&#;" and "&#x;" have no digits and are therefore kept as text.
            bool ok = !digits.isEmpty();
            // Checked by hand because toULongLong alone would also take a sign or surrounding
            // spaces, as in "&#+65;".
            for (const QChar d : digits)
                ok = ok && (hex ? isHexDigit(d) : (d >= QLatin1Char('0') && d <= QLatin1Char('9')));
            const quint64 value = ok ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
            if (ok && isAllowedCodePoint(value)) {
                const char32_t codePoint = char32_t(value);
                // A code point above 0xFFFF becomes two QChars here, a surrogate pair.
                out.append(QString::fromUcs4(&codePoint, 1));
                decoded = true;
            }
        } else if (!body.isEmpty()) {
            const QByteArray name = body.toLatin1();
            const auto end = std::end(kNamed);
            // Finds the first row not less than the name, which need not be a match: "foo" lands
            // on "forall".
            const auto it =
                std::lower_bound(std::begin(kNamed), end, name, [](const NamedReference& r, const QByteArray& n) {
                    return std::strcmp(r.name, n.constData()) < 0;
                });
            // Compares the original body, not its Latin-1 copy, since that conversion loses
            // characters outside Latin-1 and strcmp stops at a null character.
            if (it != end && body == QLatin1String(it->name)) {
                out.append(QString::fromUcs4(&it->codePoint, 1));
                decoded = true;
            }
        }
        if (decoded) {
            // Continues behind the semicolon, which belongs to the reference.
            i = semicolon + 1;
        } else {
            // Not a reference this decoder knows: kept as it stands.
            out.append(c);
            // Steps over the ampersand only, so a reference starting inside the rejected body is
            // still found: "&x&amp;" gives "&x&".
            ++i;
        }
    }
    return out;
}
