#pragma once

#include <QObject>
#include <QString>

#include "ToolRunner.h"

// Converts a LIT book to MOBI in the LIT work folder <data>/Tavrel/Lyrrun/. The folder is
// emptied first; both converters (clit and our lit2mobi, from the program folder) and a copy of
// the book named tmplit<n>.lit are put there, and lit2mobi runs there through the tool runner
// with that bare name. It leaves tmplit<n>.mobi beside the copy. The folder keeps the last
// conversion until the next LIT book is opened, and goes when a conversion cannot start.
class LitConversion : public QObject {
    Q_OBJECT
public:
    explicit LitConversion(QObject* parent = nullptr);

    // Starts converting `litPath`; `finished` follows with the MOBI file's path, or an empty
    // string when the converters or the copy were missing or the converter could not start.
    void Convert(const QString& litPath);
    void cancel() { m_runner.cancel(); }
    ToolRunner& runner() { return m_runner; }

    // <program folder>/<name>.
    static QString GetProgramFilePath(const QString& name);
    // <data>/Tavrel/Lyrrun/, emptied first when `emptyFirst`; with a prefix, that prefix and the
    // tick count follow the folder.
    static QString PrepareLitWorkPath(const QString& prefix, bool emptyFirst);
    static void DeleteLitWorkFolder(const QString& folder);
    // "tmplit" and the tick count.
    static QString MakeTempLitName();

signals:
    void finished(const QString& mobiPath, bool cancelled);

private:
    void fail();

    ToolRunner m_runner;
    QString m_folder;
    QString m_mobiPath;
};
