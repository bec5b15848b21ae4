/*
 * Rewrites four CSS properties inside a string and copies the text around them through as it
 * stands. forLayout finds each declaration with one pattern, hands its name and value to
 * declaration(), and puts the returned text in the match's place. The closing semicolon or brace
 * stays outside the match, so a replacement may hold two declarations or none. The regular
 * expressions are thread-local: each thread compiles its own on first use.
 */
#include "StyleSheetFilter.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

QString declaration(const QString& property, const QString& value, qreal fontPx)
{
    // Used for comparing and parsing only; values passed on come from `value`, which keeps its
    // case and spacing.
    const QString v = value.trimmed().toLower().remove(QLatin1String("!important")).trimmed();
    if (property == QLatin1String("text-align")) {
        if (v == QLatin1String("justify"))
            return QStringLiteral("text-align: left; -qt-user-state: %1").arg(StyleSheetFilter::kJustifiedState);
        // -1 is the state a QTextBlock has when none was set.
        return QStringLiteral("text-align: %1; -qt-user-state: -1").arg(value.trimmed());
    }
    if (property == QLatin1String("text-indent")) {
        thread_local const QRegularExpression length(QStringLiteral("^(-?[0-9]*\\.?[0-9]+)\\s*(em|rem|ex|pt|px)?$"));
        const QRegularExpressionMatch m = length.match(v);
        if (!m.hasMatch())
            return {};  // a percentage or a keyword: no indent rather than a wrong one
        const qreal number = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        // A bare number counts as pixels. At a 20px body font 1.5em gives 30px and 2ex gives 20px;
        // 12pt gives 16px at any font size.
        qreal px = number;
        if (unit == QLatin1String("em") || unit == QLatin1String("rem"))
            px = number * fontPx;
        else if (unit == QLatin1String("ex"))
            px = number * fontPx / 2;
        else if (unit == QLatin1String("pt"))
            px = number * 96 / 72;
        return QStringLiteral("text-indent: %1px").arg(qRound(px));
    }
    if (property == QLatin1String("font-size")) {
        // Qt reads font sizes in points and pixels only.
        thread_local const QRegularExpression relative(QStringLiteral("^([0-9]*\\.?[0-9]+)\\s*(em|rem|ex|%)$"));
        const QRegularExpressionMatch m = relative.match(v);
        // Absolute sizes and keywords such as "small" go through unchanged.
        if (!m.hasMatch())
            return property + QLatin1String(": ") + value;
        const qreal number = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        const qreal scale = unit == QLatin1String("%") ? number / 100 : unit == QLatin1String("ex") ? number / 2 : number;
        // At 20px, 85% gives 17px; the floor of 1 keeps tiny ratios from rounding to zero.
        return QStringLiteral("font-size: %1px").arg(std::max(1, qRound(scale * fontPx)));
    }
    if (property == QLatin1String("font-family")) {
        // Only the lone keyword matches: "Georgia, serif" is kept.
        if (v == QLatin1String("serif"))
            return {};
    }
    return property + QLatin1String(": ") + value;
}

}  // namespace

QString StyleSheetFilter::forLayout(const QString& css, qreal fontPx)
{
    // Declarations only: no selector holds a property name followed by a colon.
    thread_local const QRegularExpression pattern(
        QStringLiteral("(?<![\\w-])(text-align|text-indent|font-size|font-family)\\s*:\\s*([^;{}\"'<>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    result.reserve(css.size() + 64);
    // End of the part of `css` already copied or replaced.
    qsizetype done = 0;
    for (auto it = pattern.globalMatch(css); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += QStringView(css).mid(done, m.capturedStart() - done);
        result += declaration(m.captured(1).toLower(), m.captured(2), fontPx);
        done = m.capturedEnd();
    }
    result += QStringView(css).mid(done);
    return result;
}

bool StyleSheetFilter::mayNeedFilter(QByteArrayView text)
{
    return text.contains("text-align") || text.contains("text-indent") || text.contains("font-size") ||
           text.contains("font-family");
}
