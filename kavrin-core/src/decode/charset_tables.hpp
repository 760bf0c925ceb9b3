/*
 * Declares the tables that single_byte_table in charset.cpp hands to decode_single_byte.
 */
#pragma once
// Single-byte code pages as data of our own (see tools/gen_charset_tables.cpp).

namespace kavrin_core::decode::tables {

// Entry i is the character for byte 0x80 + i. The extern is needed because a const array would
// otherwise be private to its source file.
extern const char16_t ibm866[128], iso_8859_2[128], iso_8859_3[128], iso_8859_4[128], iso_8859_5[128],
    iso_8859_6[128], iso_8859_7[128], iso_8859_8[128], iso_8859_10[128], iso_8859_13[128], iso_8859_14[128],
    iso_8859_15[128], iso_8859_16[128], koi8_r[128], koi8_u[128], macintosh[128], windows_874[128],
    windows_1250[128], windows_1251[128], windows_1252[128], windows_1253[128], windows_1254[128],
    windows_1255[128], windows_1256[128], windows_1257[128], windows_1258[128], x_mac_cyrillic[128];

}  // namespace kavrin_core::decode::tables
