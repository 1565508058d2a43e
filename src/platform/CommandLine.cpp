/*
 * Joins the arguments with blanks and splits such a string again; one argument holding a blank, "a
 * b", comes back as two words.
 */
#include "platform/CommandLine.h"

namespace tarnwick::platform {

QString argumentString(int argc, const char* const* argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    return words.join(QLatin1Char(' '));
}

QStringList splitArgumentString(const QString& arguments) {
    if (arguments.isEmpty())
        return {};
    return arguments.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

} // namespace tarnwick::platform
