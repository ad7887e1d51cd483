#include "Unit1.h"

#include <memory>

#include "holdings/HoldingsLoad.h"
#include "resources/ApplicationIcon.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* Owner)
    : ui::TForm(Owner)
{
    DBGrid1 = new ui::TDBGrid(this);
    DataSource1 = own(std::make_unique<data::TDataSource>());
    ADOConnection1 = own(std::make_unique<data::TADOConnection>());
    Panel1 = new ui::TPanel(this);
    Button1 = new ui::TButton(Panel1);
    ADOQuery1 = own(std::make_unique<data::TADOQuery>());

    registerComponent(QStringLiteral("DBGrid1"), QStringLiteral("TDBGrid"), DBGrid1);
    registerComponent(QStringLiteral("DataSource1"), QStringLiteral("TDataSource"));
    registerComponent(QStringLiteral("ADOConnection1"), QStringLiteral("TADOConnection"));
    registerComponent(QStringLiteral("Panel1"), QStringLiteral("TPanel"), Panel1);
    registerComponent(QStringLiteral("Button1"), QStringLiteral("TButton"), Button1);
    registerComponent(QStringLiteral("ADOQuery1"), QStringLiteral("TADOQuery"));

    ui::FormHandlers handlers;
    handlers.notify[QStringLiteral("Button1Click")] = [this](QObject* Sender) { Button1Click(Sender); };
    handlers.notify[QStringLiteral("FormCreate")] = [this](QObject* Sender) { FormCreate(Sender); };
    handlers.closeQuery[QStringLiteral("FormCloseQuery")] = [this](QObject* Sender, bool& CanClose) {
        FormCloseQuery(Sender, CanClose);
    };
    readLayout(QStringLiteral(":/app/Unit1.layout.json"), handlers);
    setWindowIcon(resources::applicationIcon());
}

void TForm1::Button1Click(QObject* /*Sender*/)
{
    // A row still being edited is posted before the table is read again; when its post is
    // refused, the user chooses between discarding the change and staying with it.
    if (!DBGrid1->postOrDiscard(ui::TDBGrid::AfterDiscard::Reload))
        return;
    holdings::loadHoldings(*ADOConnection1, *ADOQuery1);
}

void TForm1::FormCreate(QObject* /*Sender*/)
{
    ADOConnection1->setConnected(false);
    ADOConnection1->setLoginPrompt(false);
    ADOQuery1->setConnection(ADOConnection1);
    DataSource1->setDataSet(ADOQuery1);
    DBGrid1->setDataSource(DataSource1);
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& CanClose)
{
    // A row still being edited is posted first (an open editor's text goes to its field), so
    // closing never drops the user's changes unasked. When the post is refused the user is
    // told why and chooses: discard the change and close, or stay with the edit. When the
    // desktop session ends with nobody to ask, the change is dropped and the window closes.
    if (!DBGrid1->postOrDiscard(ui::TDBGrid::AfterDiscard::Close)) {
        CanClose = false;
        return;
    }
    ADOQuery1->Close();
    ADOConnection1->setConnected(false);
}
