// The window under a German locale: its CTest entry runs it with LANG and LC_ALL set to
// de_DE.UTF-8, and it installs the string tables as the application does at start, from the
// build folder's compiled tables.
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>
#include <vector>

#include "app/translations.h"
#include "tests/fixture_tree.h"
#include "ui/elided_label.h"
#include "ui/result_list_view.h"
#include "ui/search_screen.h"

using velmor::ContentView;
using velmor::FolderAnswer;
using velmor::SearchScreen;
using velmor::testing::FixtureTree;

namespace {

// The placeholders of a text that a translation must keep: the row templates' printf-style
// ones ("%@", "%lld", "%%"), which the values fill in order, so in the key's order; then
// QString::arg()'s numbered ones ("%1", "%L1"), which a translation may put in another order,
// and "%n", sorted.
QStringList placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("%(@|lld|%|L?[0-9]+|n)"));
    QStringList inOrder, numbered;
    for (const auto& m : placeholder.globalMatch(text)) {
        const QString found = m.captured(0);
        (found == u"%@" || found == u"%lld" || found == u"%%" ? inOrder : numbered) << found;
    }
    numbered.sort();
    return inOrder + numbered;
}

struct Entry {
    QString context;
    QString key;
    QString translation;
    QString type;  // "" when finished; "unfinished", "vanished", "obsolete"
};

// The German table as the repository holds it.
std::vector<Entry> germanTable() {
    QFile file(QStringLiteral(VELMOR_SOURCE_DIR "/translations/velmor-search_de.ts"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read the German table");
    std::vector<Entry> table;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            table.push_back({context, source, xml.readElementText(), type});
        }
    }
    if (xml.hasError()) qFatal("the German table: %s", qPrintable(xml.errorString()));
    return table;
}

QString rowText(const velmor::ResultListView* list, int index) {
    QAccessibleInterface* row =
        QAccessible::queryAccessibleInterface(const_cast<velmor::ResultListView*>(list))
            ->child(index);
    return row ? row->text(QAccessible::Name) : QString();
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

class GermanLocaleTest : public QObject {
    Q_OBJECT

    velmor::Translations translations_;

  private slots:
    void initTestCase() {
        QCOMPARE(QLocale().language(), QLocale::German);
        translations_ = velmor::installTranslations(QLocale(), VELMOR_TRANSLATIONS_DIR);
        QCOMPARE(translations_.size(), std::size_t{2});  // ours and Qt's
    }

    void eachLanguageFindsItsTablesOrShowsTheKeys_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("choose");  // Qt's own table: the folder dialog's button
        QTest::newRow("de_AT") << "de_AT"
                               << "Suchen"
                               << "&Auswählen";
        QTest::newRow("de_CH") << "de_CH"
                               << "Suchen"
                               << "&Auswählen";
        QTest::newRow("en_US") << "en_US"
                               << "Search"
                               << "&Choose";
        QTest::newRow("C") << "C"
                           << "Search"
                           << "&Choose";
        // Qt has French texts, we have none: the dialog stays in the window's language.
        QTest::newRow("fr_FR") << "fr_FR"
                               << "Search"
                               << "&Choose";
    }
    void eachLanguageFindsItsTablesOrShowsTheKeys() {
        QFETCH(QString, locale);
        QFETCH(QString, search);
        QFETCH(QString, choose);
        translations_.clear();
        const velmor::Translations installed =
            velmor::installTranslations(QLocale(locale), VELMOR_TRANSLATIONS_DIR);
        QCOMPARE(QCoreApplication::translate("VelmorSearch", "Search"), search);
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Choose"), choose);
        translations_ = velmor::installTranslations(QLocale(), VELMOR_TRANSLATIONS_DIR);
    }

    void windowSpeaksGermanAndShowsValuesAsTheyAre() {
        FixtureTree tree;
        const std::string folder = "Ordner %1 %@";
        tree.file(folder + "/100%@ %lld %1 needle.txt", "first\n\tneedle %@ %lld %1 %% %\n");
        std::optional<QString> answer = QString::fromStdString(tree.at(folder));
        SearchScreen screen(ContentView(), [&](QWidget*) { return FolderAnswer{true, answer}; });
        screen.resize(1000, 720);
        screen.show();
        settle();
        auto* selectFolder = screen.findChild<QPushButton*>("selectFolderButton");
        auto* label = screen.findChild<velmor::ElidedLabel*>("folderLabel");
        auto* field = screen.findChild<QLineEdit*>("searchField");
        auto* search = screen.findChild<QPushButton*>("searchButton");
        auto* list = screen.findChild<velmor::ResultListView*>("resultList");
        QVERIFY(selectFolder && label && field && search && list);

        QCOMPARE(selectFolder->text(), QStringLiteral("Ordner auswählen"));
        QCOMPARE(search->text(), QStringLiteral("Suchen"));
        QCOMPARE(field->placeholderText(),
                 QStringLiteral("Suchtext eingeben (Groß-/Kleinschreibung wird ignoriert)"));
        QCOMPARE(label->text(), QStringLiteral("No folder selected"));  // shown verbatim, always
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name),
                 QStringLiteral("Ergebnisse"));

        QTest::mouseClick(selectFolder, Qt::LeftButton);
        settle();
        QCOMPARE(label->text(), *answer);
        QTest::keyClicks(field, QStringLiteral("NEEDLE"));
        settle();
        QTest::mouseClick(search, Qt::LeftButton);
        settle();

        const QString path = *answer + QStringLiteral("/100%@ %lld %1 needle.txt");
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(rowText(list, 0),
                 "📄 100%@ %lld %1 needle.txt\n📁 " + path + "\n✅ Treffer im Dateinamen");
        QCOMPARE(rowText(list, 1),
                 "📄 100%@ %lld %1 needle.txt\n📁 " + path + "\n🔢 Zeile 2: \tneedle %@ %lld %1 %% %");
    }

    void folderDialogSpeaksGerman() {
        QStringList buttons;
        QString lookIn;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll.stop();
            for (const QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
                buttons << b->text();
            }
            lookIn = dialog->findChild<QLabel*>("lookInLabel")->text();
            dialog->reject();
        });
        poll.start(10);
        const FolderAnswer answer = velmor::runFolderDialog(nullptr);
        QVERIFY(!answer.confirmed);
        buttons.sort();
        QCOMPARE(buttons, QStringList({"&Auswählen", "Abbrechen"}));
        QCOMPARE(lookIn, QStringLiteral("Suchen in:"));
    }

    // That the table holds every key the code looks up, and no other, is the CTest
    // german_locale_table_matches_sources (lupdate over the sources); here, that every entry is
    // a finished German text in the one context, with its key's placeholders, and compiled.
    void everyEntryOfTheGermanTableIsFinishedWithItsKeysPlaceholders() {
        const std::vector<Entry> table = germanTable();
        QVERIFY(!table.empty());
        QTranslator compiled;
        QVERIFY(compiled.load(QStringLiteral("velmor-search_de"), VELMOR_TRANSLATIONS_DIR));
        for (const Entry& entry : table) {
            const QString what = u'"' + entry.key + u'"';
            QVERIFY2(entry.context == u"VelmorSearch",
                     qPrintable(what + " is in the context " + entry.context));
            QVERIFY2(entry.type.isEmpty(), qPrintable(what + " is " + entry.type));
            QVERIFY2(!entry.translation.isEmpty(), qPrintable(what + " has no German text"));
            QVERIFY2(
                placeholders(entry.translation) == placeholders(entry.key),
                qPrintable("other placeholders in \"" + entry.translation + "\" than in " + what));
            QCOMPARE(compiled.translate("VelmorSearch", entry.key.toUtf8()), entry.translation);
        }
    }
};

QTEST_MAIN(GermanLocaleTest)
#include "german_locale_test.moc"
