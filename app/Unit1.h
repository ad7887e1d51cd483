#pragma once
// The main window: a button above a data grid showing the holdings table.
#include <QObject>

#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "ui/TButton.h"
#include "ui/TDBGrid.h"
#include "ui/TForm.h"
#include "ui/TPanel.h"

class TForm1 : public ui::TForm {
    Q_OBJECT
public:
    ui::TDBGrid* DBGrid1;
    data::TDataSource* DataSource1;
    data::TADOConnection* ADOConnection1;
    ui::TPanel* Panel1;
    ui::TButton* Button1;
    data::TADOQuery* ADOQuery1;

    void Button1Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);

    // Creates the components and reads the stored layout (Unit1.layout.json).
    explicit TForm1(QWidget* Owner = nullptr);
};

extern TForm1* Form1;
