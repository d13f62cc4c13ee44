// The CSV table: quoting, record addressing, field access, sorting and the value conversions.
#include "foundation/CsvDatabase.h"

#include "tests/common/GuiApp.h"
#include "tests/common/ModalAnswers.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace zel;

namespace {

// An open table that shows no messages, filled with the given records.
struct CsvTable : ::testing::Test {
    TCsvDB Db;
    // ShowErrors is cleared before Open so that no failure shows a message. Opening again starts
    // with no lines, so the sort tests can call Fill more than once.
    void Fill(std::initializer_list<const char*> records)
    {
        Db.ShowErrors = false;
        ASSERT_EQ(Db.Open(), 0);
        for (const char* r : records)
            ASSERT_EQ(Db.AppendRecord(r), 0);
    }
    std::string Record(int32_t n)
    {
        std::string text;
        EXPECT_EQ(Db.ReadRecord(n, text), 0);
        return text;
    }
};

}  // namespace

TEST(CsvQuoting, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        std::string text, quoted;
    };
    for (const Case& c : {Case{"", "\"\""}, Case{"abc", "abc"}, Case{"a b", "\"a b\""}, Case{"a\"b", "\"a\"\"b\""},
                          Case{"a;b", "\"a;b\""}, Case{"tab\there", "\"tab\there\""},
                          Case{std::string("a\0;b", 4), std::string("\"a\0;b\"", 6)}, Case{"x,y=z", "x,y=z"}}) {
        EXPECT_EQ(QuoteCsvValue(c.text, ';'), c.quoted) << c.text;
        EXPECT_EQ(UnquoteCsvValue(c.quoted, ';'), c.text) << c.quoted;
    }
}

TEST_F(CsvTable, FieldsRoundTripThroughTheirQuotedForm)
{
    Fill({"x;y"});
    for (const std::string text : {"", "with blank", "say \"hi\"", "semi;colon", "plain"}) {
        // The field keeps its quoted form. GetVariant returns that raw text, while AsString
        // unquotes it.
        ASSERT_EQ(Db.SetField(1, 2, TValue(text)), 0);
        int32_t code = -1;
        const TCsvField& f = Db.GetField(1, 2, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(f.AsString(), text);
        EXPECT_EQ(f.GetVariant(), TValue(QuoteCsvValue(text, ';')));
        EXPECT_EQ(Db.GetField(1, 1, code).AsString(), "x") << "the neighbour field stays";
    }
    // An empty text is stored as two quotes, so the field stays present in the record.
    ASSERT_EQ(Db.SetField(1, 2, TValue("")), 0);
    EXPECT_EQ(Record(1), "x;\"\"");

    // Integers and Booleans are stored in their text form; a wide text is quoted like any text.
    ASSERT_EQ(Db.SetField(1, 1, TValue(-42)), 0);
    ASSERT_EQ(Db.SetField(1, 2, TValue(true)), 0);
    // Column 3 lies past the record's end, so setting it adds the field.
    ASSERT_EQ(Db.SetField(1, 3, TValue(std::u16string(u"wide;text"))), 0);
    EXPECT_EQ(Record(1), "-42;True;\"wide;text\"");
    int32_t code = 0;
    EXPECT_EQ(Db.GetField(1, 1, code).AsInteger(), -42);
    EXPECT_TRUE(Db.GetField(1, 2, code).AsBoolean());
    EXPECT_EQ(Db.GetField(1, 3, code).AsString(), "wide;text");
}

TEST_F(CsvTable, FieldAddressing)
{
    Fill({"a;b", "\"q;uoted\";z"});
    struct Case {
        int32_t record, column, code;
        std::string text;
    };
    for (const Case& c :
         {Case{1, 2, 0, "b"}, Case{1, 1, 0, "a"}, Case{1, 0, 0, "a"}, Case{1, 3, 10, ""}, Case{0, 1, 9, ""},
          Case{3, 1, 9, ""}, Case{-1, 1, 9, ""}, Case{2, 1, 0, "q;uoted"}, Case{2, 2, 0, "z"}}) {
        int32_t code = -1;
        EXPECT_EQ(Db.GetField(c.record, c.column, code).AsString(), c.text) << c.record << "/" << c.column;
        EXPECT_EQ(code, c.code) << c.record << "/" << c.column;
        EXPECT_EQ(Db.GetFieldDef(c.record, c.column, code, TValue("dflt")).AsString(), c.code ? "dflt" : c.text);
    }
    // A missing field without a default holds the empty text, not the previous value.
    int32_t code = 0;
    // This read fills the returned field with "b", so the next check shows that a failed read
    // clears it.
    Db.GetField(1, 2, code);
    EXPECT_EQ(Db.GetField(1, 9, code).GetVariant(), TValue(""));

    // Setting column 5 of a 2-field record adds empty fields 3 and 4.
    ASSERT_EQ(Db.SetField(1, 5, TValue("x")), 0);
    EXPECT_EQ(Record(1), "a;b;;;x");
    EXPECT_EQ(Db.GetField(1, 5, code).AsString(), "x");
}

TEST_F(CsvTable, BadRecordNumbersChangeNothing)
{
    Fill({"one", "two"});
    // Each of these numbers lies outside 1 to 2, including the int32 extremes, and every call must
    // return 9 without changing Lines.
    for (const int32_t n : {0, -1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(Db.WriteRecord(n, "x"), 9) << n;
        EXPECT_EQ(Db.DeleteRecord(n), 9) << n;
        EXPECT_EQ(Db.SetField(n, 1, TValue("x")), 9) << n;
    }
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"one", "two"}));

    EXPECT_EQ(Db.WriteRecord(2, "deux"), 0);
    // WriteRecord moves RecNo to the record it wrote.
    EXPECT_EQ(Db.RecNo, 2);
    EXPECT_EQ(Db.DeleteRecord(1), 0);
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"deux"}));

    ASSERT_EQ(Db.Close(), 0);
    std::string text = "kept?";
    // On a closed table every call returns 5 and ReadRecord clears the text.
    EXPECT_EQ(Db.ReadRecord(1, text), 5);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Db.AppendRecord("x"), 5);
    EXPECT_EQ(Db.WriteRecord(1, "x"), 5);
    EXPECT_EQ(Db.DeleteRecord(1), 5);
    EXPECT_EQ(Db.RecordCount(), 0);
}

TEST_F(CsvTable, FilterCountsOnlyMatchingRecords)
{
    Fill({"1;red", "2;blue", "3;red", "4;\"red\""});
    // "2=red" matches records whose column 2 is red. The quoted "red" of record 4 does not match,
    // so 2 of the 4 records count.
    Db.Filter = "2=red";
    Db.FilterActive = true;
    EXPECT_EQ(Db.RecordCount(), 2);
    EXPECT_EQ(Record(2), "3;red");
    // Record numbers count only matching records, so record 2 is the third line. After reading
    // record 1, RecNo holds its line index, 0.
    EXPECT_EQ(Record(1), "1;red");
    EXPECT_EQ(Db.RecNo, 0) << "under the filter RecNo is the line index from 0";
    EXPECT_EQ(Db.AppendRecord("5;red"), 0);
    EXPECT_TRUE(Db.FilterActive);
    EXPECT_EQ(Db.Filter, "2=red");
    EXPECT_EQ(Db.RecordCount(), 3);
    // Deleting record 1 under the filter removes the first matching line, "1;red", so the
    // unmatched "2;blue" moves to the front.
    EXPECT_EQ(Db.DeleteRecord(1), 0);
    EXPECT_EQ(Db.Lines.front(), "2;blue");
    // The filter stays active with an empty text, and then no record counts.
    Db.Filter = "";
    EXPECT_EQ(Db.RecordCount(), 0);
}

TEST_F(CsvTable, SortByColumnOrdersByTheFieldType)
{
    Fill({"b;10", "a;9", "c;\"x;y\""});
    // With type 3 the keys are ten-digit integers, and a field that is not a number counts as 0.
    // So "x;y" sorts first and 9 comes before 10.
    ASSERT_EQ(Db.SortByColumn(2, 3), 0);  // integer keys: 0000000000 (x;y), 0000000009, 0000000010
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"c;\"x;y\"", "a;9", "b;10"}));
    ASSERT_EQ(Db.SortByColumn(2, 1), 0);  // text keys: 10 < 9 < x;y
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"b;10", "a;9", "c;\"x;y\""}));

    std::vector<std::pair<int32_t, int32_t>> progress;
    // Three records report six steps, the last being 6 of 6.
    Db.OnProgress = [&](int32_t position, int32_t total) { progress.emplace_back(position, total); };
    ASSERT_EQ(Db.SortByColumn(1, 1), 0);
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"a;9", "b;10", "c;\"x;y\""}));
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.back(), std::make_pair(6, 6));

    // Letter case does not count; a key that begins another sorts first; a record without
    // the column sorts with the empty key.
    Fill({"2;Beta", "3;alpha", "4;ALPHAx", "5"});
    ASSERT_EQ(Db.SortByColumn(2, 1), 0);
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"5", "3;alpha", "4;ALPHAx", "2;Beta"}));
}

TEST_F(CsvTable, SortLeavesEmptyAndIncompleteTablesAlone)
{
    Fill({});
    // An empty table sorts without error and stays empty.
    EXPECT_EQ(Db.SortByColumn(1, 1), 0);
    EXPECT_TRUE(Db.Lines.empty());
    Fill({"only;one", "a;b;c"});
    EXPECT_EQ(Db.SortByColumn(3, 1), 0) << "the first record lacks the column";
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"only;one", "a;b;c"}));
    Fill({"2;x", "1;y"});
    // Type 6 still orders "2;x" and "1;y" by column 1.
    EXPECT_EQ(Db.SortByColumn(1, 6), 0);
    EXPECT_EQ(Db.Lines, (std::vector<std::string>{"1;y", "2;x"}));
}

TEST(CsvField, ConversionsOfTextsAndFailures)
{
    TCsvField f;
    auto with = [&](const TValue& v) -> TCsvField& {
        f.SetValue(v);
        return f;
    };
    const double nan = with("abc").AsFloat();
    EXPECT_TRUE(std::isnan(nan));
    // A text that is not a number gives this quiet NaN with the sign bit set, and 0 and false as
    // integer and Boolean.
    EXPECT_EQ(std::bit_cast<uint64_t>(nan), 0xFFF8000000000000ull);
    EXPECT_EQ(with("abc").AsInteger(), 0);
    EXPECT_FALSE(with("abc").AsBoolean());
    // A zero float in this exponent form reads back as the empty text.
    EXPECT_EQ(with(" 0.00000000000000E+0000").AsString(), "");
    EXPECT_EQ(with("").AsFloat(), 0.0);
    EXPECT_EQ(with(TValue()).AsString(), "");
    EXPECT_EQ(with(TValue()).AsInteger(), 0);

    struct Case {
        const char* text;
        int32_t integer;
        bool boolean;
    };
    // "True" is true but has integer 0. Too large a number has integer 0 yet counts as true. A
    // number followed by letters, or a hex form, is neither a number nor true.
    for (const Case& c :
         {Case{"32095", 32095, true}, Case{"-7", -7, true}, Case{"0", 0, false}, Case{"True", 0, true},
          Case{"false", 0, false}, Case{"99999999999", 0, true}, Case{"12abc", 0, false}, Case{"0x10", 0, false}}) {
        EXPECT_EQ(with(c.text).AsInteger(), c.integer) << c.text;
        EXPECT_EQ(with(c.text).AsBoolean(), c.boolean) << c.text;
    }
    EXPECT_DOUBLE_EQ(with("2.5").AsFloat(), 2.5);
    EXPECT_EQ(with(TValue(2.5)).AsString(), "2.5");
    // Floats use their shortest text with a capital E, and Booleans are written as "False" and
    // "True".
    EXPECT_EQ(with(TValue(1e20)).AsString(), "1E20");
    EXPECT_EQ(with(TValue(false)).AsString(), "False");
}

TEST(CsvError, MessagesGoToStandardErrorWithoutAGui)
{
    // Messages go to standard error only while no application object exists.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "an application object exists in this process";
    EXPECT_EQ(CsvErrorText(9), "CSV:Record not found!");
    EXPECT_EQ(CsvErrorText(-3), "CSV:Unknown Error!");
    EXPECT_EQ(CsvErrorText(13), "CSV:Unknown Error!");

    ::testing::internal::CaptureStderr();
    TCsvDB db;  // shows its errors from creation on
    std::string text;
    db.ReadRecord(1, text);
    // Code 0 prints nothing, and once ShowErrors is cleared the second failed read is silent, so
    // exactly one line is captured.
    TCsvDB::ShowCsvError(0);
    db.ShowErrors = false;
    db.ReadRecord(1, text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CSV:File not open!\n");
}

TEST(GuiCsvError, MessagesShowInAMessageBox)
{
    zeltest::GuiApp();
    QString shown;
    // After 50 ms the timer reads the open modal box's text and accepts the box, so ShowCsvError
    // can return.
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    TCsvDB::ShowCsvError(10);
    EXPECT_EQ(shown, "CSV:Column not found!");
}

// Widgets live on the GUI thread only: a table used on another thread writes its messages to
// standard error there, also while a hook answers the boxes; on the GUI thread the hook
// answers in the box's place.
TEST(GuiCsvError, OffTheGuiThreadMessagesGoToStandardError)
{
    zeltest::TModalAnswers user;  // no box may open: one that does fails the test
    zeltest::TBoxRecorder boxes;
    ::testing::internal::CaptureStderr();
    // The table is created and used on the other thread, so its message goes to standard error and
    // the hook records no box.
    zeltest::RunOffTheGuiThread([] {
        TCsvDB db;
        std::string text;
        db.ReadRecord(1, text);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CSV:File not open!\n");
    EXPECT_TRUE(boxes.Boxes.empty());

    // On the GUI thread the hook records a Plain box with no title and only an OK button.
    TCsvDB::ShowCsvError(10);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Plain);
    EXPECT_EQ(boxes.Boxes[0].Title, "");
    EXPECT_EQ(boxes.Boxes[0].Text, "CSV:Column not found!");
    EXPECT_EQ(boxes.Boxes[0].Buttons, QStringList{"OK"});
}
