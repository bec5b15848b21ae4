#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>

class ToolRunner;

// Shows the runs of the external tools an open needs. While one runs the window stays painted but
// takes no input (a file dropped or a key pressed meanwhile would act on a half-opened document)
// and shows a wait cursor; once the runner says the run is long, a progress dialog offers Cancel,
// which ends the tool.
class ToolProgress : public QObject {
    Q_OBJECT
public:
    explicit ToolProgress(QObject* parent = nullptr);
    ~ToolProgress() override;

    // Shows the runs of `runner` from now on, the one under way included.
    void watch(ToolRunner* runner);
    QProgressDialog* progressDialog() const { return m_progress; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin(ToolRunner* runner);
    void showProgress(ToolRunner* runner);
    void end(QObject* runner);

    QObject* m_runner = nullptr;  // the runner whose run is shown; compared, never used
    QPointer<QProgressDialog> m_progress;
};
