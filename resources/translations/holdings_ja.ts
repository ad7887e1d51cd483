<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>ui::DatabaseError</name>
    <message>
        <source>The connection string is malformed at position %1: %2</source>
        <translation>接続文字列の %1 文字目が正しくありません: %2</translation>
    </message>
    <message>
        <source>The folder "%1" does not exist or cannot be opened.</source>
        <translation>フォルダ「%1」が存在しないか、開くことができません。</translation>
    </message>
    <message>
        <source>No connection or connection string has been given.</source>
        <translation>接続または接続文字列が指定されていません。</translation>
    </message>
    <message>
        <source>No command text has been set.</source>
        <translation>コマンド テキストが設定されていません。</translation>
    </message>
    <message>
        <source>The statement is not supported: "%1"</source>
        <translation>サポートされていないステートメントです:「%1」</translation>
    </message>
    <message>
        <source>"%1" is not a valid table name.</source>
        <translation>「%1」は有効なテーブル名ではありません。</translation>
    </message>
    <message>
        <source>The table "%1" cannot be found in the folder "%2".</source>
        <translation>テーブル「%1」がフォルダ「%2」に見つかりません。</translation>
    </message>
    <message>
        <source>More than one file in the folder "%2" matches the table "%1".</source>
        <translation>フォルダ「%2」にテーブル「%1」に一致するファイルが複数あります。</translation>
    </message>
    <message>
        <source>The table file "%1" cannot be opened: %2</source>
        <translation>テーブル ファイル「%1」を開くことができません: %2</translation>
    </message>
    <message>
        <source>The data cannot be changed: %1</source>
        <translation>データを変更できません: %1</translation>
    </message>
    <message>
        <source>The record is locked by another user.</source>
        <translation>このレコードは他のユーザーによってロックされています。</translation>
    </message>
    <message>
        <source>The record has been changed by another user since it was read.</source>
        <translation>このレコードは読み込まれた後に他のユーザーによって変更されています。</translation>
    </message>
    <message>
        <source>The record is no longer available.</source>
        <translation>このレコードは利用できなくなりました。</translation>
    </message>
    <message>
        <source>The value for the field "%1" is not valid: %2</source>
        <translation>フィールド「%1」の値が正しくありません: %2</translation>
    </message>
    <message>
        <source>The table could not be written: %1</source>
        <translation>テーブルに書き込むことができませんでした: %1</translation>
    </message>
    <message>
        <source>The dataset is not in edit or insert mode.</source>
        <translation>データセットが編集モードでも挿入モードでもありません。</translation>
    </message>
    <message>
        <source>The field "%1" cannot be found.</source>
        <translation>フィールド「%1」が見つかりません。</translation>
    </message>
    <message>
        <source>The data provider "%1" is not available.</source>
        <translation>データ プロバイダ「%1」を利用できません。</translation>
    </message>
    <message>
        <source>No driver is available for "%1".</source>
        <translation>「%1」に使えるドライバがありません。</translation>
    </message>
    <message>
        <source>The dataset is not open.</source>
        <translation>データセットが開いていません。</translation>
    </message>
    <message>
        <source>The dataset has no current record.</source>
        <translation>データセットにカレント レコードがありません。</translation>
    </message>
</context>
<context>
    <name>ui::ErrorReport</name>
    <message>
        <source>Out of memory.</source>
        <translation>メモリが不足しています。</translation>
    </message>
    <message>
        <source>An unknown error occurred.</source>
        <translation>不明なエラーが発生しました。</translation>
    </message>
</context>
<context>
    <name>ui::TDBGrid</name>
    <message>
        <source>Delete record?</source>
        <translation>レコードを削除しますか?</translation>
    </message>
</context>
</TS>