// The durable file replacement every saved file goes through: the bytes land whole under the
// name, a replaced file keeps its mode, links are followed, nothing but a regular file is ever
// renamed over, and no temporary file is left behind, whichever way the write ends.
#include "common/durable_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t mode_of(const QString& path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

QStringList names_in(const QTemporaryDir& dir)
{
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The bytes given, or a writer by name that writes them as a library does.
enum class Writer { Bytes, ByName, ByNameRenaming };

std::optional<QString> write_with(Writer writer, const QString& path, const QByteArray& bytes)
{
    switch (writer) {
    case Writer::Bytes:
        return write_file_durably(path, bytes);
    case Writer::ByName:
        return write_file_durably(path, [&](const QString& temporary) { write_file(temporary, bytes); });
    case Writer::ByNameRenaming:
        // A writer that makes a file of its own and renames it over the name it was given.
        return write_file_durably(path, [&](const QString& temporary) {
            write_file(temporary + QStringLiteral(".own"), bytes);
            QVERIFY(QFile::remove(temporary));
            QVERIFY(QFile::rename(temporary + QStringLiteral(".own"), temporary));
        });
    }
    return QStringLiteral("no writer");
}

} // namespace

class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    void writes_whole_files_data();
    void writes_whole_files();
    void new_file_has_the_mode_of_a_plain_create();
    void follows_links();
    void never_replaces_a_special_file_data();
    void never_replaces_a_special_file();
    void failures_say_why_and_leave_nothing();
    void a_read_only_file_is_kept();
    void a_failing_writer_leaves_the_old_file();
};

void TestDurableFile::writes_whole_files_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<bool>("existing");
    for (const auto& [name, writer] :
         {std::pair{"bytes", Writer::Bytes}, std::pair{"by name", Writer::ByName},
          std::pair{"by name, renaming", Writer::ByNameRenaming}}) {
        QTest::addRow("%s, new file", name) << int(writer) << false;
        QTest::addRow("%s, over a file", name) << int(writer) << true;
    }
}

// The new bytes, and only they, stand under the name; a replaced file keeps its own mode.
void TestDurableFile::writes_whole_files()
{
    QFETCH(int, writer);
    QFETCH(bool, existing);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("table.lut"));
    if (existing) {
        write_file(path, QByteArray(10000, 'o'));
        QVERIFY(::chmod(native(path).constData(), 0640) == 0);
    }
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += char('a' + i % 26);

    QCOMPARE(write_with(Writer(writer), path, bytes), std::nullopt);

    QCOMPARE(read_file(path), bytes);
    QCOMPARE(names_in(dir), QStringList{QStringLiteral("table.lut")});
    if (existing)
        QCOMPARE(mode_of(path) & 07777, mode_t(0640));
    QVERIFY(S_ISREG(mode_of(path)));
}

void TestDurableFile::new_file_has_the_mode_of_a_plain_create()
{
    const QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("plain")), "x");
    QCOMPARE(write_file_durably(dir.filePath(QStringLiteral("durable")), "x"), std::nullopt);
    QCOMPARE(mode_of(dir.filePath(QStringLiteral("durable"))),
             mode_of(dir.filePath(QStringLiteral("plain"))));
}

// A link stays a link; the file it names is the one replaced, also when it does not exist yet.
void TestDurableFile::follows_links()
{
    const QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString link = dir.filePath(QStringLiteral("link"));
    write_file(target, "old");
    QVERIFY(QFile::link(target, link));
    QCOMPARE(write_file_durably(link, "new"), std::nullopt);
    QVERIFY(S_ISLNK(mode_of(link)));
    QCOMPARE(read_file(target), QByteArray("new"));

    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    QVERIFY(QFile::link(missing, dangling));
    QCOMPARE(write_file_durably(dangling, "made"), std::nullopt);
    QVERIFY(S_ISLNK(mode_of(dangling)));
    QCOMPARE(read_file(missing), QByteArray("made"));
}

void TestDurableFile::never_replaces_a_special_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a FIFO") << "link";
}

// A FIFO or a device renamed over would be gone for whoever reads it; a folder is no file.
void TestDurableFile::never_replaces_a_special_file()
{
    QFETCH(QString, kind);
    const QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(native(fifo).constData(), 0600) == 0);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::link(fifo, dir.filePath(QStringLiteral("link"))));
    const QStringList before = names_in(dir);

    for (Writer writer : {Writer::Bytes, Writer::ByName}) {
        const std::optional<QString> why = write_with(writer, dir.filePath(kind), "bytes");
        QCOMPARE(why, std::optional(QStringLiteral("not a regular file, so it is not replaced")));
    }
    QVERIFY(S_ISFIFO(mode_of(fifo)));
    QVERIFY(S_ISDIR(mode_of(dir.filePath(QStringLiteral("folder")))));
    QCOMPARE(names_in(dir), before);
}

void TestDurableFile::failures_say_why_and_leave_nothing()
{
    const QTemporaryDir dir;
    const QString missing_folder = dir.filePath(QStringLiteral("no such folder/out.lut"));
    QCOMPARE(write_file_durably(missing_folder, "x"),
             std::optional(QStringLiteral("No such file or directory")));
    QCOMPARE(names_in(dir), QStringList());
}

// As a plain write would be refused: a rename needs no right to write the file itself.
void TestDurableFile::a_read_only_file_is_kept()
{
    if (::geteuid() == 0)
        QSKIP("root may write any file");
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.aocsession"));
    write_file(path, "old");
    QVERIFY(::chmod(native(path).constData(), 0444) == 0);
    QCOMPARE(write_file_durably(path, "new"), std::optional(QStringLiteral("Permission denied")));
    QCOMPARE(read_file(path), QByteArray("old"));
    QCOMPARE(names_in(dir), QStringList{QStringLiteral("kept.aocsession")});
}

// A writer that fails throws: the old file stands as it was and the temporary file is gone.
void TestDurableFile::a_failing_writer_leaves_the_old_file()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.aocsession"));
    write_file(path, "old");
    bool thrown = false;
    try {
        (void)write_file_durably(path, [](const QString& temporary) {
            write_file(temporary, "half");
            throw std::runtime_error("Export returned False");
        });
    } catch (const std::runtime_error& e) {
        thrown = QByteArray(e.what()) == "Export returned False";
    }
    QVERIFY(thrown);
    QCOMPARE(read_file(path), QByteArray("old"));
    QCOMPARE(names_in(dir), QStringList{QStringLiteral("session.aocsession")});
}

QTEST_APPLESS_MAIN(TestDurableFile)
#include "test_durable_file.moc"
