#pragma once

#include <QString>

// Runs clit, which lies beside the book in the current folder, to explode a LIT book into its OEB
// package: `./clit book.lit folder/`. It is started directly with an argument list, never through a
// shell, with its input closed; its merged output is kept for the reason of a failure.
class LitExploder {
public:
    // `workFolder` is where clit looks for itself and for the book: the current folder.
    explicit LitExploder(const QString& workFolder);

    QString programPath() const;
    // True when an executable clit lies in the work folder.
    bool isAvailable() const;

    // Explodes `bookName` (a file in the work folder) into `outputFolder`, a path relative to the
    // work folder. False, with a one-line reason, when clit is missing, cannot start, fails or
    // runs for more than `timeoutMs`.
    bool explode(const QString& bookName, const QString& outputFolder, QString* error, int timeoutMs = 120000);

    // All clit printed, standard output and error merged.
    QByteArray output() const { return m_output; }

private:
    QString m_workFolder;
    QByteArray m_output;
};
