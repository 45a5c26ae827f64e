#include "FloorWindow.h"

#include "FloorSearch.h"

#include <QBackingStore>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QWindow>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <time.h>

namespace {

// memo's window and controls, from its twips (15 to a pixel at 96 dpi).
constexpr QSize windowSize(593, 504);
constexpr QRect themeListPlace(160, 80, 417, 121);
constexpr QRect memoListPlace(160, 232, 417, 121);
constexpr QRect contentPlace(16, 400, 473, 89);
constexpr QRect createdPlace(56, 384, 145, 17);
constexpr QRect changedPlace(328, 384, 161, 17);

// memo's slide: from one window's width off the left edge, 500 twips a step,
// while the left edge has not passed the centred place; one step a tick.
constexpr double twipsPerPixel = 15;
constexpr double slideStep = 500;
constexpr long ticksPerSecond = 64;
// How long the window system may take to expose the window once part of it
// is on the screen.
constexpr int exposureWait = 200;

int pixels(double twips) {
    return int(std::lround(twips / twipsPerPixel));
}

// Sleeps until the next tick of the wall clock, which paces memo's steps.
void sleepToNextTick() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr long tick = 1'000'000'000L / ticksPerSecond;
    long long next =
        (static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec) / tick + 1;
    next *= tick;
    const timespec until{static_cast<time_t>(next / 1'000'000'000LL),
                         static_cast<long>(next % 1'000'000'000LL)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The rest of memo's window, so that both draw the same: the banner, the
// three frames, the buttons with their captions and pictures (drawn from the
// same files by Qt's own icon loading), the captions and the credits.
// Places in pixels within their container.
struct Button {
    int frame; // -1: the window itself
    const char* caption;
    const char* picture;
    QRect place;
};
constexpr Button buttons[] = {
    {-1, "Masquer", "masquer", {512, 440, 73, 57}}, {0, "Ajouter", "ajouter", {8, 16, 65, 57}},
    {0, "Renommer", "renommer", {80, 80, 65, 57}},  {0, "Supprimer", "supprimer", {8, 80, 65, 57}},
    {1, "Ajouter", "ajouter", {8, 16, 65, 57}},     {1, "Vers thème", "deplacer", {80, 16, 65, 57}},
    {1, "Renommer", "renommer", {80, 80, 65, 57}},  {1, "Supprimer", "supprimer", {8, 80, 65, 57}},
};
struct Frame {
    const char* caption;
    QRect place;
};
constexpr Frame frames[] = {
    {"Theme", {8, 64, 577, 145}},
    {"Titre du mémo", {8, 216, 577, 145}},
    {"Contenu du mémo", {8, 368, 491, 129}},
};

// The store keeps UTC as 'yyyy-MM-dd HH:mm:ss'; the window shows local time.
QString shownDate(const QString& stored) {
    QDateTime time = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    time.setTimeSpec(Qt::UTC);
    return time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// A failure of the store while handling the user's action is reported, and
// the window goes on.
template <typename Action> void reported(Action action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "memofloor : %s\n", error.what());
    }
}

class ProgramChange {
public:
    explicit ProgramChange(int& counter) : counter(counter) { ++counter; }
    ~ProgramChange() { --counter; }
    ProgramChange(const ProgramChange&) = delete;
    ProgramChange& operator=(const ProgramChange&) = delete;

private:
    int& counter;
};

} // namespace

FloorWindow::FloorWindow(FloorStore& store, Reading reading, int themePosition)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), store(store), reading(reading),
      themeList(new QListWidget(this)), memoList(new QListWidget(this)),
      content(new QPlainTextEdit(this)), created(new QLabel(this)), changed(new QLabel(this)) {
    QFont captions(QStringLiteral("DejaVu Sans Condensed"));
    captions.setPointSizeF(7.5);
    setFont(captions);
    QFont contents(QStringLiteral("DejaVu Sans"));
    contents.setPointSizeF(8);

    setFixedSize(windowSize);
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] {
        FloorSearch search(this->store, this);
        search.exec();
    });
    setWindowIcon(QIcon(QStringLiteral(":/floor/tarvelle.svg")));
    auto* banner = new QLabel(this);
    banner->setGeometry(64, 0, 465, 65);
    banner->setPixmap(QIcon(QStringLiteral(":/floor/banniere.svg")).pixmap(banner->size()));
    QList<QGroupBox*> boxes;
    for (const Frame& frame : frames) {
        auto* box = new QGroupBox(QString::fromUtf8(frame.caption), this);
        box->setGeometry(frame.place);
        // Behind the lists and the box, which are the window's own children.
        box->lower();
        boxes << box;
    }
    for (const Button& button : buttons) {
        auto* tool = new QToolButton(button.frame < 0 ? static_cast<QWidget*>(this)
                                                      : boxes.at(button.frame));
        tool->setText(QString::fromUtf8(button.caption));
        tool->setIcon(QIcon(QStringLiteral(":/floor/%1.svg").arg(QLatin1String(button.picture))));
        tool->setIconSize(QSize(32, 32));
        tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tool->setGeometry(button.place);
    }
    auto* credits = new QLabel(QStringLiteral("Tarvelle 1.0\nvos idées, notées d'un clic"), this);
    credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    credits->setWordWrap(true);
    credits->setGeometry(512, 368, 73, 65);
    auto* createdCaption = new QLabel(QStringLiteral("Créé le :"), boxes.at(2));
    createdCaption->setGeometry(8, 16, 41, 17);
    auto* changedCaption = new QLabel(QStringLiteral("Dernière modification le :"), boxes.at(2));
    changedCaption->setGeometry(200, 16, 121, 17);
    for (auto [list, place] : {std::pair{themeList, themeListPlace}, {memoList, memoListPlace}}) {
        list->setGeometry(place);
        list->setFont(contents);
        list->setUniformItemSizes(true);
    }
    content->setGeometry(contentPlace);
    content->setFont(contents);
    content->setTabChangesFocus(true);
    content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    content->installEventFilter(this);
    created->setGeometry(createdPlace);
    changed->setGeometry(changedPlace);

    themeRows = store.themes();
    QStringList names;
    names.reserve(themeRows.size());
    for (const FloorStore::Theme& theme : themeRows)
        names << theme.name;
    themeList->addItems(names);
    if (themePosition >= 0 && themePosition < themeRows.size()) {
        themeList->setCurrentRow(themePosition);
        fillMemos(0);
    }

    connect(themeList, &QListWidget::currentRowChanged, this, [this](int) {
        if (!programChanges)
            reported([this] { fillMemos(0); });
    });
    connect(memoList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!programChanges)
            reported([this, row] { showMemo(row); });
    });
    connect(content, &QPlainTextEdit::textChanged, this, &FloorWindow::contentEdited);

    // Where memo's window starts: off the left edge, centred in height.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.x() - windowSize.width(), screen.y() + (screen.height() - windowSize.height()) / 2);
}

void FloorWindow::slideIn() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const double width = windowSize.width() * twipsPerPixel;
    const double target = std::floor((screen.width() * twipsPerPixel - width) / 2);
    show();
    for (double x = -width; x <= target; x += slideStep) {
        sleepToNextTick();
        moveShown(screen.x() + pixels(x));
    }
}

void FloorWindow::moveShown(int x) {
    move(x, pos().y());
    // Qt paints only once the window is exposed, which a window wholly off
    // the screen never is: once part of it is on the screen, let the window
    // system's events in until it is, then put the painted window on the
    // screen at every step.
    QWindow* window = windowHandle();
    if (!window)
        return;
    if (!window->isExposed()) {
        if (!QGuiApplication::primaryScreen()->geometry().intersects(frameGeometry()))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!window->isExposed() && waited.elapsed() < exposureWait)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        if (!window->isExposed())
            return;
    }
    if (QBackingStore* store = backingStore())
        store->flush(QRegion(rect()), window);
}

bool FloorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        save();
    return QWidget::eventFilter(watched, event);
}

void FloorWindow::fillMemos(int position) {
    const int theme = themeList->currentRow();
    if (theme < 0)
        return;
    const qint32 id = themeRows.at(theme).id;
    memoRows = reading == Reading::All ? store.memosWithContent(id) : store.memoTitles(id);
    QStringList titles;
    titles.reserve(memoRows.size());
    for (const FloorStore::Memo& memo : memoRows)
        titles << memo.title;
    {
        ProgramChange change(programChanges);
        memoList->clear();
        memoList->addItems(titles);
        if (position >= 0 && position < memoRows.size())
            memoList->setCurrentRow(position);
    }
    showMemo(memoList->currentRow());
}

void FloorWindow::showMemo(int row) {
    ProgramChange change(programChanges);
    if (row < 0 || row >= memoRows.size()) {
        content->clear();
        created->clear();
        changed->clear();
        return;
    }
    FloorStore::Memo read;
    const FloorStore::Memo* memo = &memoRows.at(row);
    if (reading == Reading::Titles) {
        read.id = memo->id;
        store.readContent(read);
        memo = &read;
    }
    content->setPlainText(memo->body);
    created->setText(shownDate(memo->created));
    changed->setText(shownDate(memo->changed));
}

void FloorWindow::contentEdited() {
    const int row = memoList->currentRow();
    if (programChanges || row < 0)
        return;
    modified = true;
    modifiedId = memoRows.at(row).id;
}

void FloorWindow::save() {
    if (!modified)
        return;
    // On a failure the edit stays in the box and is tried again at the next
    // loss of focus.
    reported([this] {
        // Content written to the store always ends with one space, as memo's does.
        store.updateContent(modifiedId, content->toPlainText() + QLatin1Char(' '));
        modified = false;
        fillMemos(memoList->currentRow());
    });
}
