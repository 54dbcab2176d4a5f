#include "editor/DetailView.h"

#include "actions/KA_Execute.h"
#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "editor/ActionListModel.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvFile.h"
#include "gui/MainWindowInterface.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfile.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

ORV_DBG_MODULE("DetailView")

// ---------------------------------------------------------------------------
// SelectableClickLabel

void SelectableClickLabel::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(this, event);
    QLabel::mousePressEvent(event);
}

void SelectableClickLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit mouseDoubleClicked(this, event);
    QWidget::mouseDoubleClickEvent(event);
}

void SelectableClickLabel::dragEnterEvent(QDragEnterEvent* event)
{
    emit dragEntered(this, event);
    QWidget::dragEnterEvent(event);
}

void SelectableClickLabel::dragLeaveEvent(QDragLeaveEvent* event)
{
    emit dragLeaved(this, event);
    QWidget::dragLeaveEvent(event);
}

void SelectableClickLabel::dropEvent(QDropEvent* event)
{
    emit dropInto(this, event);
    QWidget::dropEvent(event);
}

// ---------------------------------------------------------------------------
// TitleTextEdit

void TitleTextEdit::mousePressEvent(QMouseEvent* event)
{
    QTextEdit::mousePressEvent(event);
    emit mousePressed();
}

void TitleTextEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    emit mouseReleased();
}

void TitleTextEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (modifiers == Qt::ControlModifier || modifiers == Qt::AltModifier)) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TitleTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QScopedPointer<QMenu> menu(createStandardContextMenu());
    if (!menu)
        return;
    applyMenuStyleSheet(menu.data(), false, false);
    menu->exec(event->globalPos());
}

// ---------------------------------------------------------------------------
// detailview

namespace {

QString resourceImageUrl(const char* name)
{
    return QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen));
}

// The style sheet of a picture button: its picture and its pressed picture.
QString imageButtonStyleSheet(const char* picture, const char* pressed, bool deleteButton)
{
    QString sheet;
    sheet += QStringLiteral("QPushButton {");
    sheet += deleteButton ? QStringLiteral("width: 20px;") : QStringLiteral(" width: 20px;");
    sheet += QStringLiteral(" image: url(") + QLatin1Char('"') + resourceImageUrl(picture) + QLatin1Char('"') +
             QStringLiteral(");");
    sheet += QStringLiteral(" border: none;");
    sheet += QStringLiteral(" outline: none;");
    sheet += QStringLiteral(" } ");
    sheet += QStringLiteral("QPushButton:pressed {");
    sheet += QStringLiteral(" image: url(") + QLatin1Char('"') + resourceImageUrl(pressed) + QLatin1Char('"') +
             QStringLiteral(");");
    sheet += deleteButton ? QStringLiteral(" }") : QStringLiteral(" } ");
    return sheet;
}

bool editsCurrentState(PropertyInspectorBase* form)
{
    return form->mAction && form->mEditedState == form->mAction->GetCurrentStateIndex();
}

void emitUpdate(PropertyInspectorBase* form)
{
    form->emitFormUpdateContent(form->mAction);
}

// The profile's record of the key into the action.
void takeRecordFromProfile(PropertyInspectorBase* form)
{
    if (form->mAction && form->mProfile)
        form->mAction->CreateSettingsRecord(form->mProfile->GetActionSettingsAt(form->mKeyPosition));
}

// Whether the state has a custom image; false for a position outside the
// profile's grid.
bool hasCustomImage(const KTXProfile* profile, KTXKeyPosition position, int state)
{
    if (!profile)
        return false;
    try {
        return !profile->GetStateImagePath(position, state).empty();
    } catch (const std::out_of_range&) {
        return false;
    }
}

// SetStateImage, which refuses positions outside the grid by an exception.
void setStateImage(KTXProfile* profile, KTXKeyPosition position, int state, const std::string& source)
{
    try {
        profile->SetStateImage(position, state, source);
    } catch (const std::out_of_range&) {
        KTXLOG("Key %d,%d is outside the page", position.column, position.row);
    }
}

// The local file of the first URL a drag or drop carries; empty without one.
QString firstLocalFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return QString();
    return mime->urls().first().toLocalFile();
}

} // namespace

QObject* mainWindowObject()
{
    return dynamic_cast<QObject*>(GetMainWindowInterface());
}

KeyItemGridView* mainWindowKeyGridView()
{
    QObject* window = mainWindowObject();
    return window ? window->findChild<KeyItemGridView*>() : nullptr;
}

namespace detailview {

QString formHeader(const KTXAction* action)
{
    if (!action)
        return QString();
    const std::string uuid = action->GetUUID();
    MainWindowInterface* window = GetMainWindowInterface();
    const QString category = window ? window->categoryNameForAction(uuid) : QString();
    // An action the catalogue list does not show has no category to name.
    if (category.isEmpty())
        return actionNameForUUID(uuid);
    return QCoreApplication::translate("PropertyInspectorBase", "%1: %2").arg(category, actionNameForUUID(uuid));
}

void redrawThumbnail(PropertyInspectorBase* form, bool highlighted)
{
    if (!form || !form->mIconLabel)
        return;
    const QPixmap image = renderActionKeyImageForState(form->mProfile, form->mKeyPosition, form->mAction,
                                                       form->mEditedState, isHighDpiScreen(), false);
    form->mIconLabel->setPixmap(makeKeyIconThumbnail(image, highlighted, true));
}

QString cutToLimit(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    int end = std::max(limit, 0);
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

QString cutTitle(const QString& title, bool* wasCut)
{
    if (wasCut)
        *wasCut = false;
    if (title.toUtf8().size() <= kTitleByteLimit)
        return title;
    if (wasCut)
        *wasCut = true;
    // The first 60 characters, counted in code points.
    int end = 0;
    for (int count = 0; end < title.size() && count < kTitleByteLimit; ++count)
        end +=
            (title.at(end).isHighSurrogate() && end + 1 < title.size() && title.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return title.left(end);
}

void setupCommonUi(PropertyInspectorBase* form, const QString& header, bool withStates)
{
    if (!form)
        return;
    KTXActionsGridViewModel* model = form->gridModel();
    if (!model)
        return;

    // Closes the form the key grid holds open: the previous one, since this
    // one is not registered yet.
    emit model->ModelDeleteDetailViewFormIfNeededSignal(nullptr);

    form->setFixedSize(516, 242);
    if (form->mHeaderLabel)
        form->mHeaderLabel->setText(header);

    if (QPushButton* refresh = form->mRefreshButton) {
        refresh->setToolTip(QCoreApplication::translate("AbstrDetailView", "Refresh"));
        KTXSafeConnect::Connect(refresh, SIGNAL(clicked()), form, SLOT(onClickRefreshButton()));
        refresh->setStyleSheet(imageButtonStyleSheet("reload_key_white", "reload_key_white_pressed", false));
    }
    if (QPushButton* remove = form->mDeleteButton) {
        remove->setToolTip(QCoreApplication::translate("AbstrDetailView", "Delete"));
        KTXSafeConnect::Connect(remove, SIGNAL(clicked()), form, SLOT(onClickDeleteButton()));
        remove->setStyleSheet(imageButtonStyleSheet("delete_key_white", "delete_key_white_pressed", true));
    }

    if (SelectableClickLabel* icon = form->mIconLabel) {
        icon->setAlignment(Qt::AlignCenter);
        icon->setFixedSize(76, 76);
        icon->setStyleSheet(QString());
    }

    const struct
    {
        QAbstractButton* button;
        const char* variant;
        const char* tooltip;
    } aligns[] = {
        {form->mAlignTopButton, "top", QT_TRANSLATE_NOOP("AbstrDetailView", "Align Top")},
        {form->mAlignMiddleButton, "middle", QT_TRANSLATE_NOOP("AbstrDetailView", "Align Middle")},
        {form->mAlignBottomButton, "bottom", QT_TRANSLATE_NOOP("AbstrDetailView", "Align Bottom")},
    };
    for (const auto& align : aligns) {
        if (!align.button)
            continue;
        applyWidgetStyle(align.button, kStyleSegmentButton, QString::fromLatin1(align.variant));
        align.button->setToolTip(QCoreApplication::translate("AbstrDetailView", align.tooltip));
        align.button->setFocusPolicy(Qt::NoFocus);
    }

    if (form->mHeaderLabel)
        applyWidgetStyle(form->mHeaderLabel, kStyleLabel, QString());
    if (form->mTitleCaption)
        applyWidgetStyle(form->mTitleCaption, kStyleFieldLabel, QString());
    if (TitleTextEdit* title = form->mTitleEdit) {
        applyWidgetStyle(title, kStyleInputField, QString());
        title->setAttribute(Qt::WA_MacShowFocusRect, false);
        title->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        title->setAcceptDrops(false);
    }

    const bool states = withStates && form->mAction && form->mAction->GetStatesCount() >= 2;
    if (!states) {
        if (form->mStateButton0)
            form->mStateButton0->hide();
        if (form->mStateButton1)
            form->mStateButton1->hide();
    } else {
        if (form->mStateButton0) {
            form->mStateButton0->setProperty("id", 0);
            KTXSafeConnect::Connect(form->mStateButton0, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), form,
                                    SLOT(onClickFeatureButton(ClickLabel*, QMouseEvent*)));
        }
        if (form->mStateButton1) {
            form->mStateButton1->setProperty("id", 1);
            KTXSafeConnect::Connect(form->mStateButton1, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), form,
                                    SLOT(onClickFeatureButton(ClickLabel*, QMouseEvent*)));
        }
    }

    selectState(form, form->mEditedState);

    if (form->mTitleEdit)
        KTXSafeConnect::Connect(form->mTitleEdit, SIGNAL(textChanged()), form, SLOT(onTitleTextChanged()));
    if (SelectableClickLabel* icon = form->mIconLabel) {
        KTXSafeConnect::Connect(icon, SIGNAL(mousePressed(SelectableClickLabel*, QMouseEvent*)), form,
                                SLOT(onClickIcon(SelectableClickLabel*, QMouseEvent*)));
        KTXSafeConnect::Connect(icon, SIGNAL(mouseDoubleClicked(SelectableClickLabel*, QMouseEvent*)), form,
                                SLOT(onDoubleClickIcon(SelectableClickLabel*, QMouseEvent*)));
        KTXSafeConnect::Connect(icon, SIGNAL(dragEntered(SelectableClickLabel*, QDragEnterEvent*)), form,
                                SLOT(onDragEnterIcon(SelectableClickLabel*, QDragEnterEvent*)));
        KTXSafeConnect::Connect(icon, SIGNAL(dragLeaved(SelectableClickLabel*, QDragLeaveEvent*)), form,
                                SLOT(onDragLeaveIcon(SelectableClickLabel*, QDragLeaveEvent*)));
        KTXSafeConnect::Connect(icon, SIGNAL(dropInto(SelectableClickLabel*, QDropEvent*)), form,
                                SLOT(onDropIntoIcon(SelectableClickLabel*, QDropEvent*)));
    }
    for (const auto& align : aligns) {
        if (align.button)
            KTXSafeConnect::Connect(align.button, SIGNAL(clicked()), form, SLOT(onClickAlignButton()));
    }
}

QString stateButtonStyleSheet(bool selected)
{
    return selected ? QStringLiteral("ClickLabel { border: 1px solid %1;border-radius: "
                                     "6px;background: %1; }")
                          .arg(sheetColour(StyleColour::Pale))
                    : QStringLiteral("ClickLabel { border: 1px solid %1;border-radius: 6px; }")
                          .arg(sheetColour(StyleColour::Pale));
}

void selectState(PropertyInspectorBase* form, int index)
{
    if (!form)
        return;
    const int count = form->mAction ? static_cast<int>(form->mAction->GetStatesCount()) : 0;
    if (count < 2)
        index = 0;
    else
        index = ((index % count) + count) % count;

    if (form->mStateButton0)
        form->mStateButton0->setStyleSheet(stateButtonStyleSheet(index == 0));
    if (form->mStateButton1)
        form->mStateButton1->setStyleSheet(stateButtonStyleSheet(index == 1));
    form->mEditedState = index;
    if (!form->mAction)
        return;

    // Fires textChanged, hence onTitleTextChanged once it is connected.
    QPointer<PropertyInspectorBase> alive(form);
    if (form->mTitleEdit)
        form->mTitleEdit->setPlainText(QString::fromStdString(form->mAction->GetTitle()));
    if (!alive)
        return;
    redrawThumbnail(form);

    const Qt::Alignment current = titleAlignmentFlags(form->mAction->GetTitleAlignment(index));
    updateAlignButton(form->mAlignTopButton, Qt::AlignTop | Qt::AlignHCenter, current);
    updateAlignButton(form->mAlignMiddleButton, Qt::AlignVCenter | Qt::AlignHCenter, current);
    updateAlignButton(form->mAlignBottomButton, Qt::AlignBottom | Qt::AlignHCenter, current);
}

void updateAlignButton(QAbstractButton* button, Qt::Alignment own, Qt::Alignment current)
{
    if (!button)
        return;
    QPixmap pixmap(14, 12);
    QColor clear = styleColour(StyleColour::Table);
    clear.setAlpha(0);
    pixmap.fill(clear);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(styleColour(StyleColour::Text), 2, Qt::SolidLine, Qt::RoundCap));
        const int y = (own & Qt::AlignBottom) ? 10 : ((own & Qt::AlignTop) ? 2 : 6);
        painter.drawLine(2, y, 12, y);
    }
    button->setIcon(QIcon(pixmap));
    button->setProperty("align", static_cast<int>(own));
    button->setChecked(own == current);
}

void onClickAlignButton(PropertyInspectorBase* form, QObject* sender, QAbstractButton* top, QAbstractButton* middle,
                        QAbstractButton* bottom)
{
    if (!form || !sender)
        return;
    for (QAbstractButton* button : {top, middle, bottom}) {
        if (button)
            button->setChecked(button == sender);
    }
    if (!form->mAction)
        return;
    const int code = titleAlignmentFromQtAlignment(Qt::Alignment(sender->property("align").toInt()));
    form->mAction->SetTitleAlignment(form->mEditedState, code);
    form->saveProfile();
    if (editsCurrentState(form))
        emitUpdate(form);
    redrawThumbnail(form);
}

void onClickFeatureButton(PropertyInspectorBase* form, ClickLabel* label, QMouseEvent* event)
{
    if (!form || !label || !event || event->button() != Qt::LeftButton)
        return;
    selectState(form, label->property("id").toInt() != 0 ? 1 : 0);
    if (editsCurrentState(form))
        emitUpdate(form);
}

void onTitleTextChanged(PropertyInspectorBase* form)
{
    if (!form || !form->mAction || !form->mTitleEdit)
        return;
    TitleTextEdit* edit = form->mTitleEdit;
    bool wasCut = false;
    const QString text = cutTitle(edit->toPlainText(), &wasCut);
    if (wasCut) {
        const bool blocked = edit->blockSignals(true);
        edit->setPlainText(text);
        edit->moveCursor(QTextCursor::End);
        edit->blockSignals(blocked);
    }
    const std::string title = text.toStdString();
    const bool changed = form->mAction->GetTitle() != title;
    form->mAction->SetTitle(title);
    if (changed)
        form->saveProfile();
    emitUpdate(form);
    redrawThumbnail(form);
}

void setIconPixmap(QLabel* label, const QPixmap& keyImage, bool highlighted)
{
    if (label)
        label->setPixmap(makeKeyIconThumbnail(keyImage, highlighted, true));
}

void setIconSelected(SelectableClickLabel* label, bool selected)
{
    if (!label)
        return;
    label->mSelected = selected;
    label->setStyleSheet(QString());
    // The form is the first PropertyInspectorBase among the label's parents.
    for (QObject* parent = label->parent(); parent; parent = parent->parent()) {
        if (auto* form = qobject_cast<PropertyInspectorBase*>(parent)) {
            const QPixmap image = renderActionKeyImageForState(form->mProfile, form->mKeyPosition, form->mAction,
                                                               form->mEditedState, isHighDpiScreen(), false);
            setIconPixmap(label, image, selected);
            return;
        }
    }
}

void onClickIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QMouseEvent* event)
{
    if (!form || !event)
        return;
    setIconSelected(label, true);
    if (event->button() == Qt::RightButton)
        form->showIconMenu(event->globalPos());
}

void onDoubleClickIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QMouseEvent* event)
{
    if (!form || !event || event->button() != Qt::LeftButton)
        return;
    setIconSelected(label, true);
    form->openImageFileDialog();
}

void makeInactiveStateImage(KTXProfile* profile, KTXKeyPosition position, KTXAction* action,
                            const std::string& sourceFileName)
{
    if (!profile || !action || position.column < 0 || position.row < 0)
        return;
    const QPixmap image = renderDefaultKeyImageWithoutTitle(profile, position, action, 0, isHighDpiScreen(), false);
    const QPixmap overlay(
        QString::fromStdString(resourceImagePath("overlay_gradient_inactive2", "png", kResourceImageForScreen)));
    const QPixmap inactive = overlayPixmap(image, overlay);

    // A private file in the program's own temporary folder (its name only
    // borrows the source's base name, so nothing there is overwritten).
    QString base = QString::fromStdString(sourceFileName);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    base.remove(QLatin1Char('/'));
    if (base.isEmpty())
        base = QStringLiteral("image");
    QTemporaryFile file(KTXApplicationInformation::TemporaryTemplate(base, QStringLiteral(".png")));
    if (!file.open()) {
        KTXLOG("Cannot create a temporary file: %s", file.errorString().toUtf8().constData());
        return;
    }
    if (!inactive.save(&file, "PNG")) {
        KTXLOG("Cannot write the inactive image: %s", file.fileName().toUtf8().constData());
        return;
    }
    file.close();
    setStateImage(profile, position, 1, file.fileName().toStdString());
    // The temporary file goes with `file`.
}

void onDragEnterIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDragEnterEvent* event)
{
    if (!form || !event || !form->mAction || !event->mimeData() || !event->mimeData()->hasUrls())
        return;
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty() || QImage(path).isNull())
        return;
    if (form->mIconLabel)
        form->mIconLabel->setStyleSheet(QString());
    redrawThumbnail(form, true);
    event->acceptProposedAction();
}

void onDragLeaveIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDragLeaveEvent* event)
{
    if (!form)
        return;
    if (form->mIconLabel)
        form->mIconLabel->setStyleSheet(QString());
    redrawThumbnail(form);
    if (event)
        event->accept();
}

void onDropIntoIcon(PropertyInspectorBase* form, SelectableClickLabel* label, QDropEvent* event)
{
    if (!form || !event)
        return;
    if (form->mAction && event->mimeData() && event->mimeData()->hasUrls()) {
        const QString path = firstLocalFile(event->mimeData());
        if (path.isEmpty() || QImage(path).isNull()) {
            dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "detailview::onDropIntoIcon", "Invalid img file: %s",
                       path.toUtf8().constData());
        } else {
            if (form->mProfile) {
                setStateImage(form->mProfile, form->mKeyPosition, form->mEditedState, path.toStdString());
                if (form->mEditedState == 0 && form->mAction->GetStatesCount() >= 2 &&
                    !hasCustomImage(form->mProfile, form->mKeyPosition, 1))
                    makeInactiveStateImage(form->mProfile, form->mKeyPosition, form->mAction,
                                           OrvFile_GetFileName(path.toStdString()));
                takeRecordFromProfile(form);
            }
            form->saveProfile();
            if (editsCurrentState(form))
                emitUpdate(form);
            redrawThumbnail(form);
            event->acceptProposedAction();
        }
    }
    if (form->mIconLabel)
        form->mIconLabel->setStyleSheet(QString());
    redrawThumbnail(form);
}

void onClickRefreshButton(PropertyInspectorBase* form)
{
    KeyItemGridView* view = mainWindowKeyGridView();
    if (!view || !form)
        return;
    KTXActionsGridViewModel* model = form->gridModel();
    if (!model)
        return;
    KTXAction* action = form->mAction;
    // The call closes (deletes) this form: nothing of it is used afterwards.
    createPropertyInspector(view, model->GetDisplayedProfile(), model->GetPositionOfAction(action), action);
}

void onClickDeleteButton(PropertyInspectorBase* form)
{
    QObject* window = mainWindowObject();
    if (!window || !form)
        return;
    // Deleting the key (after the question) closes and deletes this form.
    if (!QMetaObject::invokeMethod(window, "onDeleteKeyItem", Qt::DirectConnection, Q_ARG(KTXAction*, form->mAction)))
        KTXSafeConnect::LogQString(QStringLiteral("SafeInvoke failed: onDeleteKeyItem"));
}

} // namespace detailview

QFileDialog* makeFormFileDialog(QWidget* form, QFileDialog** open, const QString& title, const QString& folder,
                                const QString& filter, std::function<void(const QString&)> chosen)
{
    auto* dialog = new QFileDialog(form, title, folder, filter);
    *open = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    KTXSafeConnect::Connect(dialog, &QFileDialog::fileSelected, form, [open, chosen](const QString& file) {
        *open = nullptr;
        if (!file.isEmpty())
            chosen(file);
    });
    KTXSafeConnect::Connect(dialog, &QFileDialog::finished, form, [open](int) { *open = nullptr; });
    return dialog;
}

QString picturesStartFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void showPathInField(const QString& path, QTextEdit* field)
{
    if (!field)
        return;
    QString shown = path;
    if (shown.contains(QLatin1Char(' ')) && !shown.startsWith(QLatin1Char('"')))
        shown = QLatin1Char('"') + shown + QLatin1Char('"');
    const QString unquoted = KA_Execute::UnquotePath(shown);
    if (unquoted.isEmpty()) {
        field->clear();
        return;
    }
    const int margin = static_cast<int>(field->document()->documentMargin());
    if (margin + field->fontMetrics().horizontalAdvance(shown) < field->width())
        field->setPlainText(shown);
    else
        field->setPlainText(QString::fromStdString(OrvFile_GetFileName(unquoted.toStdString())));
}
