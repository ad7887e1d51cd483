// make-sample FOLDER [--force] [--index] [--ndx]: writes an invented investment-holdings table,
// FOLDER/holdings.dbf with its memo file FOLDER/holdings.dbt, for trying the viewer. With
// --index the table also gets a production index, FOLDER/holdings.mdx, with tags on TICKER
// and on UPPER(NAME), and its header says so. With --ndx it gets a single-key index of
// TICKER, FOLDER/TICKER.NDX, which FOLDER/holdings.inf names.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "ToolPlatform.h"
#include "dbase/ProductionIndex.h"
#include "dbase/SingleKeyIndex.h"
#include "dbase/Table.h"
#include "dbase/Try.h"

namespace {

// One row of the sample as it stands in the source. appendHolding() turns it into cell texts;
// quantity and price stay integers so that the COST column can be worked out from them without
// floating point.
struct Holding {
    const char* ticker;
    const char* name;
    const char* sector; // "" for blank
    const char* currency;
    std::int64_t quantity;
    // With four implied decimals, 48125 means 4.8125.
    std::int64_t price; // ten-thousandths; -1 for blank
    const char* yield;  // "" for blank
    const char* bought; // "" for blank
    const char* active; // "true", "false" or "" for blank
    const char* notes;  // "" for none
};

// Every name here is made up for this sample.
const Holding kHoldings[] = {
    {"ALDR", "Aldermoor Rail Holdings", "Transport", "GBP", 1200, 48125, "3.250", "2019-03-14", "true",
     "Core position.\r\nAdded on the 2019 dip; review after the franchise renewal."},
    {"BREV", "Brévent Énergie SA", "Utilities", "EUR", 450, 223900, "4.105", "2020-11-02", "true",
     "Dividende réinvestie chaque année.\r\nÀ revoir en décembre."},
    {"CALB", "Calloway Biotech", "Health care", "USD", 80, 1874550, "", "2021-06-30", "true",
     "Speculative: two trials read out next year."},
    {"DUNW", "Dunmere Water Utilities", "Utilities", "GBP", 3000, 12760, "5.020", "2015-01-19", "true", ""},
    {"ESTC", "Estrela Cerâmica", "Materials", "EUR", 700, 91500, "2.480", "2022-02-11", "false",
     "Sold half in 2023.\nKeep the rest while the export contract runs."},
    {"FJSH", "Fjordvik Shipping ASA", "Transport", "NOK", 2500, 1452000, "7.750", "2018-08-08", "true",
     "Freight rates drive everything here."},
    {"GALI", "Gallowgate Insurance", "Financials", "GBP", 1600, -1, "6.100", "2017-05-22", "true",
     "Price feed missing since the ticker change."},
    {"HOLM", "Höllental Maschinenbau AG", "Industrials", "EUR", 120, 3870000, "1.950", "2016-10-03", "true",
     "Familienunternehmen, Übernahmegerüchte.\r\nNicht nachkaufen."},
    {"IVRY", "Ivory Lane Retail", "Consumer", "GBP", 5000, 3125, "0.000", "2023-01-09", "false", ""},
    {"JASP", "Jasperfield Mining", "Materials", "USD", 900, 264075, "3.900", "2014-07-15", "true",
     "Copper and zinc.\r\nHedge with the gold position."},
    {"KEST", "Kestrel Aerospace", "Industrials", "USD", 60, 12250000, "0.850", "2021-12-01", "true", ""},
    {"LUMO", "Lumière Optique", "Technology", "EUR", 340, 567500, "1.200", "", "true",
     "Purchase date lost in the broker migration."},
    {"MARF", "Marrowby Foods", "Consumer", "GBP", 2200, 21450, "4.400", "2012-04-27", "true", ""},
    {"NORD", "Nørrebro Design A/S", "Consumer", "DKK", 150, 8925000, "2.000", "2020-09-18", "true",
     "Møbler og lamper.\nSmall holding, keep."},
    {"ORCH", "Orchard Point REIT", "Real estate", "USD", 1000, 198800, "8.250", "2019-12-20", "true",
     "Monthly distribution."},
    {"PEML", "Pemberton Logistics", "Transport", "GBP", 800, 77010, "2.750", "2022-06-06", "true", ""},
    {"QUIL", "Quillon Software", "Technology", "USD", 200, 4412300, "", "2020-03-23", "true",
     "Bought in the March 2020 sell-off.\r\nNo dividend by policy."},
    {"ROSE", "Rosehaven Pharma", "Health care", "GBP", 400, 1655000, "3.100", "2013-11-11", "true", ""},
    {"SALT", "Saltmarsh Telecom", "Telecoms", "GBP", 6000, 9880, "9.400", "2011-02-28", "",
     "Dividend cover thin; decide after the next results."},
    {"TETU", "Têtu Cosmétiques", "Consumer", "EUR", 260, 1238000, "1.750", "2018-05-04", "true",
     "Marque française, croissance à l'export."},
    {"UNDH", "Underhill Timber", "Materials", "USD", 1500, 45600, "3.300", "2016-08-30", "false", ""},
    {"VALD", "Valdoré Vins", "Consumer", "EUR", 900, 152500, "2.900", "2021-10-15", "true",
     "Récolte 2021 excellente.\r\nGarder."},
    {"WEST", "Westbrook Semiconductors", "Technology", "USD", 110, 31245000, "0.400", "2017-01-31", "true",
     "Largest gain in the book.\nTrim above 350."},
    {"YARD", "Yarrowdale Dairy", "Consumer", "GBP", 2750, 14300, "4.800", "2015-09-09", "true", ""},
    {"ZELI", "Zélie Textiles", "", "EUR", 500, 64050, "", "2022-12-12", "true", "Sector not yet classified."},
    {"ASHG", "Ashgrove Savings Bank", "Financials", "GBP", 4000, 28900, "5.600", "2010-06-01", "true",
     "Oldest holding.\r\nInherited from the previous portfolio."},
    {"BLKW", "Blackwater Steelworks", "Materials", "GBP", 3300, 16420, "6.900", "2019-07-07", "false", ""},
    {"CORD", "Cordillera Café Exports", "Consumer", "USD", 1250, 73775, "3.450", "2020-01-28", "true",
     "Café de altura; seasonal results."},
    {"DRFT", "Driftwood Media", "Telecoms", "USD", 700, 112000, "1.100", "2023-04-19", "true", ""},
    {"ESKH", "Eskdale Hydro", "Utilities", "GBP", 1800, 35550, "5.250", "2014-03-03", "true",
     "Closed: position transferred."},
    {"FERN", "Fernhollow Chemicals", "Materials", "EUR", 420, 402500, "2.650", "2018-11-26", "true", ""},
    {"GREY", "Greythorn Brewing", "Consumer", "GBP", 950, 58275, "3.800", "2021-08-13", "true",
     "Pays in stock some years.\nCheck the scrip election."},
    {"HARW", "Harrowgate Tools", "Industrials", "GBP", 1100, 47700, "4.050", "2017-09-25", "false", ""},
    {"ILEV", "Île Verte Tourisme", "Consumer", "EUR", 600, 189000, "", "2022-07-01", "true",
     "Saisonnier.\r\nRésultats d'été décisifs."},
    {"JUNI", "Juniper Ridge Solar", "Utilities", "USD", 2400, 61200, "2.200", "2020-05-15", "true", ""},
    {"KILN", "Kilnworth Glass", "Industrials", "GBP", 1300, 39900, "3.600", "2016-02-17", "true", ""},
    {"LARK", "Larkspur Health", "Health care", "USD", 350, 987525, "1.500", "2019-10-10", "true",
     "Clinic chain, steady."},
    {"MIST", "Mistral Éolien", "Utilities", "EUR", 1750, 87040, "4.950", "2021-03-29", "true",
     "Parc éolien en mer, mise en service 2025."},
    {"NCAB", "Northcote Cables", "Industrials", "GBP", 2100, 25675, "", "", "", ""},
    {"OMBR", "Ombrière Parcs", "Real estate", "EUR", 820, 143300, "6.350", "2023-09-05", "true",
     "Parkings couverts de panneaux solaires."},
};

// The holding marked deleted in the sample, so the viewer's handling of deleted records shows.
constexpr std::string_view kDeletedTicker = "ESKH";

// Prints a scaled integer as a decimal without going through floating point: the last `decimals`
// digits become the fraction. The point goes in by position, so the digits must first outnumber
// the decimals. The callers pass 4 for prices and 2 for costs.
std::string decimalText(std::int64_t value, int decimals)
{
    // The sign is taken off here and put back at the end, so that the padding and the point's
    // position count digits alone.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (decimals > 0) {
        // Pads with zeros until one digit stands before the point. 3125 with 4 decimals has 4
        // digits and gets 4 - 4 + 1 = 1 zero, giving 03125 and then 0.3125; 48125 has 5 digits
        // already and becomes 4.8125.
        if (digits.size() <= std::size_t(decimals))
            digits.insert(0, std::size_t(decimals) - digits.size() + 1, '0');
        digits.insert(digits.size() - std::size_t(decimals), ".");
    }
    return (value < 0 ? "-" : "") + digits;
}

// Returns the exit status as well as printing, so that main() can report and leave in one
// statement. Usage errors come through here too and also end with 1.
int fail(const std::string& what)
{
    std::fprintf(stderr, "make-sample: %s\n", what.c_str());
    return 1;
}

constexpr std::string_view kUsage = "usage: make-sample [--force] [--index] [--ndx] FOLDER";

// The flags are independent of each other: --index and --ndx may be given together, and main()
// then makes both indexes.
struct Options {
    std::filesystem::path folder;
    bool force = false;
    bool index = false;
    bool ndx = false;
};

// The options, or what is wrong with them.
std::variant<Options, std::string> parseArguments(int argc, char** argv)
{
    Options options;
    bool haveFolder = false;
    // Flags and the folder may come in any order, and a repeated flag changes nothing. A second
    // folder gives the usage text, since there is no telling which one was meant.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--force")
            options.force = true;
        else if (arg == "--index")
            options.index = true;
        else if (arg == "--ndx")
            options.ndx = true;
        else if (!arg.empty() && arg[0] == '-')
            return "unknown option " + std::string(arg) + "\n" + std::string(kUsage);
        else if (haveFolder)
            return std::string(kUsage);
        else {
            options.folder = tools::argumentPath(i, argv);
            haveFolder = true;
        }
    }
    // Flags alone are not enough: without a folder there is nowhere to write, and no default is
    // assumed.
    if (!haveFolder)
        return std::string(kUsage);
    return options;
}

// The folder made, and no sample left in it that is not ours to replace; what stands in
// the way, if anything does.
std::optional<std::string> prepareFolder(const Options& options, const std::filesystem::path& table,
                                         const std::filesystem::path& memo)
{
    // The error_code overloads keep the filesystem calls from throwing on a filesystem error. A
    // folder that already exists is no error for create_directories.
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec)
        return "cannot create " + options.folder.string() + ": " + ec.message();
    // This test has to come before any removal: without --force the function returns here, and an
    // existing table keeps its memo and index files.
    if (std::filesystem::exists(table, ec)) {
        if (!options.force)
            return table.string() + " exists; use --force to replace it";
        std::filesystem::remove(table, ec);
    }
    // A memo file or index left without its table is ours to replace; one beside a kept
    // table is not.
    std::filesystem::remove(memo, ec);
    // Index files go even when this run makes none. Otherwise indexes of the earlier table would
    // lie beside the new one, with holdings.inf still naming an .ndx built from other records.
    std::filesystem::remove(options.folder / "holdings.mdx", ec);
    std::filesystem::remove(options.folder / "holdings.inf", ec);
    std::filesystem::remove(options.folder / "TICKER.NDX", ec);
    return std::nullopt;
}

// The table's columns, each with name, type, width and decimals. The order is a contract with
// appendHolding(), whose values are matched to these fields by position alone; a field added,
// moved or dropped here needs the same change there. The list is built on the first call, and
// later calls return the same one.
const std::vector<dbase::FieldSpec>& sampleFields()
{
    using dbase::FieldType;
    static const std::vector<dbase::FieldSpec> fields = {
        {"TICKER", FieldType::Character, 6, 0},  {"NAME", FieldType::Character, 32, 0},
        {"SECTOR", FieldType::Character, 16, 0}, {"CURRENCY", FieldType::Character, 3, 0},
        {"QUANTITY", FieldType::Numeric, 9, 0},  {"PRICE", FieldType::Numeric, 12, 4},
        {"COST", FieldType::Numeric, 14, 2},     {"YIELD", FieldType::Float, 8, 3},
        {"BOUGHT", FieldType::Date, 8, 0},       {"ACTIVE", FieldType::Logical, 1, 0},
        {"NOTES", FieldType::Memo, 10, 0},
    };
    return fields;
}

// One holding appended (and marked deleted, for the one the sample shows deleted).
dbase::Result<void> appendHolding(dbase::Table& table, const Holding& holding)
{
    // Cells are filled in this edit first; the record reaches the table only with append(), after
    // every cell has been set.
    dbase::RecordEdit edit = table.blankEdit();
    std::string cost;
    // Dividing ten-thousandths by 100 gives hundredths, and adding 50 first does the rounding.
    // 987525 times 350 is 345633750, plus 50 and divided by 100 is 3456338, printed as 34563.38
    // for an exact 34563.375. The product needs 64 bits: 31245000 times 110 is already past the
    // signed 32-bit range. A blank price leaves the cost blank too, instead of a negative amount
    // computed from -1.
    if (holding.price >= 0) // ten-thousandths times quantity, rounded half up to hundredths
        cost = decimalText((holding.price * holding.quantity + 50) / 100, 2);
    // One entry per field, in the order of sampleFields(). Blank cells are passed as empty
    // strings, so no entry here is nullopt.
    const std::optional<std::string> values[] = {
        holding.ticker,
        holding.name,
        holding.sector,
        holding.currency,
        std::to_string(holding.quantity),
        holding.price >= 0 ? decimalText(holding.price, 4) : std::string(),
        cost,
        holding.yield,
        holding.bought,
        holding.active,
        holding.notes,
    };
    // The bound is the field count, not the array's size, so a field without an entry in values
    // would read past the array's end.
    for (std::size_t i = 0; i < sampleFields().size(); ++i)
        HV_TRY_VOID(table.setCell(edit, i, values[i]));
    HV_TRY(appended, table.append(edit));
    // The right side is a string_view, so this compares the text and not the pointers. Deleting is
    // a second step on a record already in the table: markDeleted() takes what append() returned.
    if (holding.ticker == kDeletedTicker)
        HV_TRY_VOID(table.markDeleted(appended, edit.original));
    return {};
}

// The sample table and its memo file, written and flushed.
std::optional<std::string> writeSample(const std::filesystem::path& table, const std::filesystem::path& memo)
{
    // Creating and opening are separate steps: this call makes the files, and the records are
    // appended through a table opened afterwards from the same path.
    if (auto created = dbase::createTable(table, sampleFields(), 0x57, dbase::MemoFlavour::DBase4); !created)
        return created.error().message;
    auto opened = dbase::Table::open(table);
    if (!opened)
        return opened.error().message;
    (*opened)->setDurable(false); // one flush at the end is enough for a sample
    // Records take the array's order, which is not alphabetical: ASHG follows ZELI. An index on
    // TICKER therefore shows another order than the table itself. The first failure ends the run
    // and leaves the records written so far.
    for (const Holding& holding : kHoldings)
        if (auto appended = appendHolding(**opened, holding); !appended)
            return appended.error().message;
    // Destroys the Table before the flush, so that nothing it may still write on closing comes
    // after it. This also means the table is no longer open here when main() builds indexes from
    // its path.
    opened->reset();
    // The memo file goes first, so that its text is on disk before the records that point to it
    // are flushed. If that fails, the table's flush is not tried.
    if (!tools::syncFile(memo) || !tools::syncFile(table))
        return "could not flush " + table.string();
    return std::nullopt;
}

} // namespace

// Runs in a fixed order: arguments, folder, table with memo, then the indexes asked for, which are
// built from the finished table. Each step that fails ends the program with status 1, and files
// written by earlier steps stay.
int main(int argc, char** argv)
{
    const auto parsed = parseArguments(argc, argv);
    // get_if gives null when the variant holds Options, which is what makes the std::get below
    // certain to succeed.
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return fail(*problem);
    const Options& options = std::get<Options>(parsed);
    const auto table = options.folder / "holdings.dbf";
    const auto memo = options.folder / "holdings.dbt";
    if (auto problem = prepareFolder(options, table, memo))
        return fail(*problem);
    if (auto problem = writeSample(table, memo))
        return fail(*problem);
    std::printf("wrote %s and %s\n", table.string().c_str(), memo.string().c_str());
    if (options.index) {
        // The index is written and flushed before the table's header names it.
        const std::vector<dbase::IndexTagSpec> tags = {{"TICKER", "TICKER", "", false, false},
                                                       {"NAME", "UPPER(NAME)", "", false, false}};
        // Each tag pairs a name with its key expression: the NAME tag sorts by UPPER(NAME), so
        // upper and lower case do not separate names. If this fails, the table and memo remain and
        // the --ndx step is not reached.
        if (auto made = dbase::createProductionIndex(table, tags); !made)
            return fail(made.error().message);
        std::printf("wrote %s\n", (options.folder / "holdings.mdx").string().c_str());
    }
    if (options.ndx) {
        // One call accounts for both files printed below, the index and the holdings.inf that
        // names it. prepareFolder() has removed any earlier pair, so the .inf does not carry over
        // names from a previous run.
        if (auto made = dbase::createSingleKeyIndex(table, "TICKER.NDX", "TICKER"); !made)
            return fail(made.error().message);
        std::printf("wrote %s and %s\n", (options.folder / "TICKER.NDX").string().c_str(),
                    (options.folder / "holdings.inf").string().c_str());
    }
    return 0;
}
