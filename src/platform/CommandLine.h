#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::platform {

// The program's arguments argv[1..] joined with single blanks, the way the
// panel receives its command line as one string. Take it before the GUI
// toolkit removes its own options from argv.
QString argumentString(int argc, const char* const* argv);

// Splits at every single blank: two blanks in a row give an empty word, a
// leading blank gives an empty word 0, and an empty string gives no words.
// Quotation marks have no meaning.
QStringList splitArgumentString(const QString& arguments);

} // namespace tarnwick::platform
