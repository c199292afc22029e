// The window under a German locale: its CTest entry runs it with LANG and LC_ALL set to
// de_DE.UTF-8, and it installs the string tables as the application does at start, from the
// build folder's compiled tables.
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>
#include <map>
#include <set>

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

// The placeholders of a format, in order: the values fill them in that order, so a translation
// must keep the key's.
QStringList placeholders(const QString& format) {
    static const QRegularExpression placeholder(QStringLiteral("%(@|lld|%)"));
    QStringList found;
    for (const auto& m : placeholder.globalMatch(format)) found << m.captured(0);
    return found;
}

// Every key the window's code looks up: localized("…") in the string table's context, and Qt's
// tr("…") in a class's own context.
struct SourceKeys {
    std::set<QString> tableKeys;
    std::set<QString> classKeys;
};

SourceKeys keysInSources() {
    static const QRegularExpression call(
        QStringLiteral(R"re(\b(localized|tr)\(\s*"((?:[^"\\]|\\.)*)")re"));
    SourceKeys keys;
    for (const char* folder : {"ui", "app"}) {
        QDirIterator files(QStringLiteral(VELMOR_SOURCE_DIR "/") + folder,
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(file.fileName()));
            const QString code = QString::fromUtf8(file.readAll());
            for (const auto& m : call.globalMatch(code)) {
                QString key = m.captured(2);
                key.replace(QStringLiteral("\\\""), QStringLiteral("\""))
                    .replace(QStringLiteral("\\t"), QStringLiteral("\t"))
                    .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
                (m.captured(1) == u"tr" ? keys.classKeys : keys.tableKeys).insert(key);
            }
        }
    }
    return keys;
}

// The German table as the repository holds it: context -> source -> translation.
std::map<QString, std::map<QString, QString>> germanTable() {
    QFile file(QStringLiteral(VELMOR_SOURCE_DIR "/translations/velmor-search_de.ts"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read the German table");
    std::map<QString, std::map<QString, QString>> table;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            const bool unfinished = xml.attributes().value(QStringLiteral("type")) == u"unfinished";
            const QString translation = xml.readElementText();
            table[context][source] = unfinished ? QString() : translation;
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

    void everyKeyOfTheWindowHasAGermanEntry() {
        const SourceKeys keys = keysInSources();
        QVERIFY(keys.tableKeys.count("Search") && keys.classKeys.count("Results"));
        const auto table = germanTable();
        QTranslator compiled;
        QVERIFY(compiled.load(QStringLiteral("velmor-search_de"), VELMOR_TRANSLATIONS_DIR));

        std::set<std::pair<QString, QString>> used;
        for (const QString& key : keys.tableKeys) used.insert({"VelmorSearch", key});
        for (const QString& key : keys.classKeys) {
            // A class's context is its qualified name; the key must be in one of them.
            bool found = false;
            for (const auto& [context, entries] : table) {
                if (context != u"VelmorSearch" && entries.count(key)) {
                    used.insert({context, key});
                    found = true;
                }
            }
            if (!found) QFAIL(qPrintable("no German entry for tr(\"" + key + "\")"));
        }
        for (const auto& [context, key] : used) {
            const auto entries = table.find(context);
            const QString german = entries == table.end() || !entries->second.count(key)
                                       ? QString()
                                       : entries->second.at(key);
            QVERIFY2(!german.isEmpty(), qPrintable("no German entry for \"" + key + "\""));
            QVERIFY2(placeholders(german) == placeholders(key),
                     qPrintable("other placeholders in \"" + german + "\" than in its key"));
            QCOMPARE(compiled.translate(context.toUtf8(), key.toUtf8()), german);
        }
        for (const auto& [context, entries] : table) {
            for (const auto& [key, german] : entries) {
                QVERIFY2(used.count({context, key}),
                         qPrintable("the German table has an entry no code uses: " + key));
            }
        }
    }
};

QTEST_MAIN(GermanLocaleTest)
#include "german_locale_test.moc"
