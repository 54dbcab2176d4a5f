// Decoding of HTML character references in plain texts that a service sends
// inside JSON ("Rock &amp; Roll"): numeric references (decimal and hex) and
// the named references of HTML 4 and "&apos;". Everything else, markup and
// white space included, stays as it is; a reference that names nothing (or
// no allowed character) is kept unchanged. Safe on any thread.
#pragma once

#include <QString>

QString KTXDecodeCharacterReferences(const QString& text);
