#include "CVantleView.h"

#include "CFolianDoc.h"
#include "WorkFolderList.h"
#include "WorkFolders.h"

CVantleView::CVantleView(CFolianDoc* document, QWidget* parent) : QAbstractScrollArea(parent), m_document(document) {}

CVantleView::~CVantleView()
{
    if (m_document && m_document->workFolders())
        WorkFolders::DeleteWorkFolders(m_document->workFolders()->copy());
}

void CVantleView::OnInitialUpdate() {}
