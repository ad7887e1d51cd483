<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>ui::CellProblem</name>
    <message>
        <source>(memo file missing or damaged)</source>
        <translation>(メモ ファイルなし・破損)</translation>
    </message>
    <message>
        <source>(no memo file)</source>
        <translation>(メモ ファイルなし)</translation>
    </message>
    <message>
        <source>(memo cannot be read)</source>
        <translation>(メモを読み取れません)</translation>
    </message>
    <message>
        <source>(no memo block number)</source>
        <translation>(メモのブロック番号なし)</translation>
    </message>
    <message>
        <source>(place unknown)</source>
        <translation>(位置不明)</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 バイト</translation>
    </message>
    <message>
        <source>more than %1 bytes</source>
        <translation>%1 バイト超</translation>
    </message>
</context>
<context>
    <name>ui::DatabaseError</name>
    <message>
        <source>The connection string is malformed at position %1: %2</source>
        <translation>接続文字列の %1 文字目が正しくありません: %2</translation>
    </message>
    <message>
        <source>The folder "%1" does not exist or cannot be opened.</source>
        <translation>フォルダー「%1」が存在しないか、開くことができません。</translation>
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
        <translation>テーブル「%1」がフォルダー「%2」に見つかりません。</translation>
    </message>
    <message>
        <source>More than one file in the folder "%2" matches the table "%1".</source>
        <translation>フォルダー「%2」にテーブル「%1」に一致するファイルが複数あります。</translation>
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
        <source>The table could not be read: %1</source>
        <translation>テーブルを読み込むことができませんでした: %1</translation>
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
        <translation>データ プロバイダー「%1」を利用できません。</translation>
    </message>
    <message>
        <source>No driver is available for "%1".</source>
        <translation>「%1」に使えるドライバーがありません。</translation>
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
    <name>dbase::Reason</name>
    <message>
        <source>The memo file that holds this text is missing or damaged.</source>
        <translation>このテキストを収めたメモ ファイルが見つからないか、破損しています。</translation>
    </message>
    <message>
        <source>The field points to a memo, but the table has no memo file.</source>
        <translation>このフィールドはメモを指していますが、テーブルにはメモ ファイルがありません。</translation>
    </message>
    <message>
        <source>Where this memo lies in the memo file is damaged, so its text cannot be read.</source>
        <translation>メモ ファイル内でこのメモの位置を示す情報が壊れているため、テキストを読み取れません。</translation>
    </message>
    <message>
        <source>This memo is too long to show in full: only its beginning is shown, and it cannot be changed here.</source>
        <translation>このメモは長すぎるため、先頭の部分だけを表示しています。ここでは変更できません。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: it is %2 bytes long, shorter than the 32-byte table header (byte %3).</source>
        <translation>ファイル「%1」が破損しています: 長さが %2 バイトで、32 バイトのテーブル ヘッダーより短くなっています (バイト %3)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: its header length %2 is smaller than the %3 bytes of a header and the end mark of its field list (byte %4).</source>
        <translation>ファイル「%1」が破損しています: ヘッダー長 %2 が、ヘッダーとフィールド一覧の終わりを示す印に必要な %3 バイトより小さくなっています (バイト %4)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: the header length %2 is larger than the file (%3 bytes) (byte %4).</source>
        <translation>ファイル「%1」が破損しています: ヘッダー長 %2 がファイルの大きさ (%3 バイト) を超えています (バイト %4)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: its field list has no end mark (0x0D) inside its header of %2 bytes (byte %3).</source>
        <translation>ファイル「%1」が破損しています: フィールド一覧の終わりを示す印 (0x0D) が %2 バイトのヘッダー内にありません (バイト %3)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: a field descriptor runs past the header length %2 (byte %3).</source>
        <translation>ファイル「%1」が破損しています: フィールド記述子がヘッダー長 %2 を越えて続いています (バイト %3)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: its record length %2 is smaller than its fields need (%3 bytes) (byte %4).</source>
        <translation>ファイル「%1」が破損しています: レコード長 %2 がフィールドに必要な長さ (%3 バイト) より短くなっています (バイト %4)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: its header counts %2 records but the file holds %3 (byte %4).</source>
        <translation>ファイル「%1」が破損しています: ヘッダーのレコード数は %2 件ですが、ファイルには %3 件しか収まっていません (バイト %4)。</translation>
    </message>
    <message>
        <source>The file %1 is damaged: it ends inside the %2-byte value that starts at byte %3.</source>
        <translation>ファイル「%1」が破損しています: バイト %3 から始まる %2 バイトの値の途中でファイルが終わっています。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged: it is not a regular file.</source>
        <translation>メモ ファイル「%1」が破損しています: 通常のファイルではありません。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged: it is %2 bytes long, shorter than the 512-byte memo header (byte %3).</source>
        <translation>メモ ファイル「%1」が破損しています: 長さが %2 バイトで、512 バイトのメモ ファイル ヘッダーより短くなっています (バイト %3)。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged: memo block %2 lies outside the file (byte %3).</source>
        <translation>メモ ファイル「%1」が破損しています: メモのブロック %2 がファイルの外を指しています (バイト %3)。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged: memo block %2 does not start with FF FF 08 00 (byte %3).</source>
        <translation>メモ ファイル「%1」が破損しています: メモのブロック %2 の先頭が FF FF 08 00 ではありません (バイト %3)。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged: memo block %2 gives a length of %3 bytes, which does not fit the file (byte %4).</source>
        <translation>メモ ファイル「%1」が破損しています: メモのブロック %2 が示す長さ %3 バイトはファイルの範囲に収まりません (バイト %4)。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: it is shorter than its header.</source>
        <translation>インデックス「%1」が破損しています: ヘッダーより短いファイルです。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its block size is not a whole number of pages.</source>
        <translation>インデックス「%1」が破損しています: ブロックの大きさがページの整数倍ではありません。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: the length of its tag entries is wrong.</source>
        <translation>インデックス「%1」が破損しています: タグ項目の長さが正しくありません。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: it claims more tags than its tag table holds.</source>
        <translation>インデックス「%1」が破損しています: タグの数がタグ表に収まる数を超えています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its page count leaves no room past the header.</source>
        <translation>インデックス「%1」が破損しています: ページ数が少なく、ヘッダーの後に領域がありません。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: the file ends inside its tag table.</source>
        <translation>インデックス「%1」が破損しています: タグ表の途中でファイルが終わっています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its chain of free blocks is broken.</source>
        <translation>インデックス「%1」が破損しています: 空きブロックのつながりが壊れています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag has no name.</source>
        <translation>インデックス「%1」が破損しています: 名前のないタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag links to a tag that does not exist.</source>
        <translation>インデックス「%1」が破損しています: 存在しないタグを指すタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: the header of a tag lies outside the index or is shared.</source>
        <translation>インデックス「%1」が破損しています: タグのヘッダーがインデックスの外にあるか、他のタグと重なっています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag has an unknown key type.</source>
        <translation>インデックス「%1」が破損しています: キーの型が不明なタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag's key length is wrong for its type.</source>
        <translation>インデックス「%1」が破損しています: キーの長さが型に合わないタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag's entries do not fit its keys or its blocks.</source>
        <translation>インデックス「%1」が破損しています: 項目の長さがキーにもブロックにも合わないタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag claims more keys a block than a block holds.</source>
        <translation>インデックス「%1」が破損しています: 1 ブロックのキー数がブロックに収まる数を超えるタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag has no readable key expression.</source>
        <translation>インデックス「%1」が破損しています: キー式を読み取れないタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag has no readable FOR expression.</source>
        <translation>インデックス「%1」が破損しています: FOR 式を読み取れないタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a node lies outside the index or is cut short.</source>
        <translation>インデックス「%1」が破損しています: ノードがインデックスの外にあるか、途中で切れています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a node claims more entries than a block holds.</source>
        <translation>インデックス「%1」が破損しています: 項目数がブロックに収まる数を超えるノードがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a node of a tag is not of the kind its depth needs.</source>
        <translation>インデックス「%1」が破損しています: 深さに合わない種類のノードがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a node is reached twice in a tag.</source>
        <translation>インデックス「%1」が破損しています: 1 つのタグの中で 2 回たどられるノードがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a tag is deeper than the index allows.</source>
        <translation>インデックス「%1」が破損しています: インデックスで許される深さを超えるタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a key points at a record that does not exist.</source>
        <translation>インデックス「%1」が破損しています: 存在しないレコードを指すキーがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: the keys of a tag are out of order.</source>
        <translation>インデックス「%1」が破損しています: タグのキーの順序が正しくありません。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a key lies outside the range its parent node gives it.</source>
        <translation>インデックス「%1」が破損しています: 親ノードが示す範囲の外にあるキーがあります。</translation>
    </message>
    <message>
        <source>The index %1 no longer matches the table.</source>
        <translation>インデックス「%1」がテーブルの内容と一致しなくなっています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: the links between the leaves of a tag are broken.</source>
        <translation>インデックス「%1」が破損しています: タグの葉ノードどうしのつながりが壊れています。</translation>
    </message>
    <message>
        <source>A tag of the index %1 lacks a record of the table.</source>
        <translation>インデックス「%1」のタグに、テーブルのレコードが欠けています。</translation>
    </message>
    <message>
        <source>A tag of the index %1 holds a record the table does not give it.</source>
        <translation>インデックス「%1」のタグに、テーブルにないレコードが含まれています。</translation>
    </message>
    <message>
        <source>The table %1 has no production index beside it.</source>
        <translation>テーブル「%1」と同じフォルダーにプロダクション インデックスがありません。</translation>
    </message>
    <message>
        <source>The definition of the production index is not valid.</source>
        <translation>プロダクション インデックスの定義が正しくありません。</translation>
    </message>
    <message>
        <source>The file %1 is a %2 table, which this program does not read (it reads dBASE III, IV and 5 tables).</source>
        <translation>ファイル「%1」は %2 のテーブルで、このプログラムでは読み込めません (読み込めるのは dBASE III、IV、5 のテーブルです)。</translation>
    </message>
    <message>
        <source>The table %1 is encrypted, which this program does not read.</source>
        <translation>テーブル「%1」は暗号化されているため、このプログラムでは読み込めません。</translation>
    </message>
    <message>
        <source>The code page %1 is not known.</source>
        <translation>コード ページ「%1」は不明です。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its page count reaches past the end of the file.</source>
        <translation>インデックス「%1」が破損しています: ページ数がファイルの終わりを越えています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its page count ends inside a block.</source>
        <translation>インデックス「%1」が破損しています: ページ数がブロックの途中で終わっています。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: its tag table names more tags than its header counts.</source>
        <translation>インデックス「%1」が破損しています: タグ表にはヘッダーに記録された数より多くのタグがあります。</translation>
    </message>
    <message>
        <source>The index %1 is damaged: a node of one tag is reached from another tag.</source>
        <translation>インデックス「%1」が破損しています: 別のタグからたどられるノードがあります。</translation>
    </message>
    <message>
        <source>The index %1 was made for the table %2, not for this one.</source>
        <translation>インデックス「%1」はこのテーブルではなく、テーブル「%2」のために作成されています。</translation>
    </message>
    <message>
        <source>The index %1 is being changed by another program; try again in a moment.</source>
        <translation>インデックス「%1」は別のプログラムが変更中です。しばらくしてからもう一度お試しください。</translation>
    </message>
    <message>
        <source>The production index %1 was made for the table %2, not for this one, so it cannot be kept up to date. Rebuild it with dbfindex --rebuild.</source>
        <translation>プロダクション インデックス「%1」はこのテーブルではなく、テーブル「%2」のために作成されているため、最新の状態に保てません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>The production index %1 does not hold the records of this table as they are, so it cannot be kept up to date. Rebuild it with dbfindex --rebuild.</source>
        <translation>プロダクション インデックス「%1」の内容がこのテーブルのレコードと一致しないため、最新の状態に保てません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>The table's header says it has a production index, but %1 is missing; a change would leave that index behind, so the table is read-only. dbfindex --rebuild says what can be done.</source>
        <translation>テーブルのヘッダーにはプロダクション インデックスがあると記録されていますが、「%1」がありません。変更するとそのインデックスと食い違うため、テーブルは読み取り専用です。
dbfindex --rebuild で対処の方法を確認できます。</translation>
    </message>
    <message>
        <source>The table is opened through the link %1, and the file %2 beside the link is not the one beside the table itself, so which of them belongs to the table cannot be told.</source>
        <translation>テーブルはリンク「%1」を通して開かれていますが、リンクと同じフォルダーにあるファイル「%2」がテーブル本体と同じフォルダーにあるものと異なるため、どちらがテーブルのものか判断できません。</translation>
    </message>
    <message>
        <source>Record %1 starts with the byte 0x%2, which marks a record neither live nor deleted: the table is damaged or not laid out as its header says.</source>
        <translation>レコード %1 の先頭のバイト 0x%2 は、有効なレコードも削除されたレコードも示していません。テーブルが破損しているか、ヘッダーの記録どおりの構成になっていません。</translation>
    </message>
    <message>
        <source>The table's header length %1 does not match where its records start (byte %2), so every record would be read and written shifted.</source>
        <translation>テーブルのヘッダー長 %1 がレコードの始まる位置 (バイト %2) と一致しないため、すべてのレコードがずれた位置で読み書きされてしまいます。</translation>
    </message>
    <message>
        <source>The memo field does not hold a block number, so its memo cannot be found.</source>
        <translation>メモ フィールドにブロック番号が入っていないため、メモを見つけられません。</translation>
    </message>
    <message>
        <source>Where this value lies in the record cannot be told: a field before it has a width of 0 bytes while the record is longer than its fields.</source>
        <translation>この値がレコード内のどこにあるか判断できません。前にあるフィールドの幅が 0 バイトで、レコードがフィールドの合計より長くなっています。</translation>
    </message>
    <message>
        <source>The file holds text here that is not a number.</source>
        <translation>ファイルのこの位置には数値ではないテキストが入っています。</translation>
    </message>
    <message>
        <source>The file holds text here that is not a date.</source>
        <translation>ファイルのこの位置には日付ではないテキストが入っています。</translation>
    </message>
    <message>
        <source>The file holds text here that is neither true nor false.</source>
        <translation>ファイルのこの位置には真とも偽とも読めないテキストが入っています。</translation>
    </message>
    <message>
        <source>%1 cells among the table's first records hold what is not a value of their field's type; each such cell says so.</source>
        <translation>テーブルの先頭のレコードに、フィールドの型の値ではない内容のセルが %1 個あります。該当するセルにはその旨が表示されます。</translation>
    </message>
    <message>
        <source>the text takes %1 bytes and the field holds %2.</source>
        <translation>テキストは %1 バイトですが、フィールドには %2 バイトまでしか入りません。</translation>
    </message>
    <message>
        <source>the character %1 cannot be stored in code page %2.</source>
        <translation>文字 %1 はコード ページ %2 で保存できません。</translation>
    </message>
    <message>
        <source>the text cannot be stored in code page %1.</source>
        <translation>このテキストはコード ページ %1 で保存できません。</translation>
    </message>
    <message>
        <source>the text is not valid UTF-8.</source>
        <translation>テキストが正しい UTF-8 ではありません。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a number.</source>
        <translation>「%1」は数値ではありません。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; does not fit in %2 characters with %3 decimals.</source>
        <translation>「%1」は小数部 %3 桁、全体 %2 文字に収まりません。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has more than %2 decimals.</source>
        <translation>「%1」は小数部が %2 桁を超えています。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a valid date (YYYY/MM/DD).</source>
        <translation>「%1」は正しい日付ではありません。年/月/日 (2024/01/31 など) の形で入力してください。</translation>
    </message>
    <message>
        <source>the date field is not 8 bytes wide.</source>
        <translation>日付フィールドの幅が 8 バイトではありません。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not true or false.</source>
        <translation>「%1」は真 (true) でも偽 (false) でもありません。</translation>
    </message>
    <message>
        <source>the logical field has no width.</source>
        <translation>論理フィールドに幅がありません。</translation>
    </message>
    <message>
        <source>fields of this type cannot be edited.</source>
        <translation>この型のフィールドは編集できません。</translation>
    </message>
    <message>
        <source>binary and OLE memos cannot be edited.</source>
        <translation>バイナリ メモと OLE メモは編集できません。</translation>
    </message>
    <message>
        <source>the table has no memo file.</source>
        <translation>テーブルにメモ ファイルがありません。</translation>
    </message>
    <message>
        <source>the memo file cannot hold the character U+001A.</source>
        <translation>このメモ ファイルには文字 U+001A を保存できません。</translation>
    </message>
    <message>
        <source>the memo text is too long.</source>
        <translation>メモのテキストが長すぎます。</translation>
    </message>
    <message>
        <source>the memo is longer than %1 MiB, more than can be shown, so it cannot be changed here.</source>
        <translation>メモが %1 MiB を超えていて全体を表示できないため、ここでは変更できません。</translation>
    </message>
    <message>
        <source>the memo field is too narrow.</source>
        <translation>メモ フィールドの幅が狭すぎます。</translation>
    </message>
    <message>
        <source>The table has no such field.</source>
        <translation>テーブルにそのフィールドはありません。</translation>
    </message>
    <message>
        <source>The edit does not hold a record of this table.</source>
        <translation>この編集内容はこのテーブルのレコードではありません。</translation>
    </message>
    <message>
        <source>The definition of the table's fields is not valid.</source>
        <translation>テーブルのフィールドの定義が正しくありません。</translation>
    </message>
    <message>
        <source>The table was opened read-only.</source>
        <translation>テーブルは読み取り専用で開かれています。</translation>
    </message>
    <message>
        <source>You do not have permission to write to %1.</source>
        <translation>「%1」に書き込む権限がありません。</translation>
    </message>
    <message>
        <source>The file system that holds %1 is read-only.</source>
        <translation>「%1」があるファイル システムは読み取り専用です。</translation>
    </message>
    <message>
        <source>The table's version byte 0x%1 is not one of the dBASE III, IV and 5 versions this program knows.</source>
        <translation>テーブルのバージョン バイト 0x%1 は、このプログラムが扱う dBASE III、IV、5 のどのバージョンでもありません。</translation>
    </message>
    <message>
        <source>The table's layout does not add up: its records are %1 bytes long but the deletion flag and the fields take %2 bytes.</source>
        <translation>テーブルの構造に矛盾があります: レコード長は %1 バイトですが、削除フラグとフィールドの幅の合計は %2 バイトです。</translation>
    </message>
    <message>
        <source>The field %1 has a width of 0 bytes.</source>
        <translation>フィールド「%1」の幅が 0 バイトです。</translation>
    </message>
    <message>
        <source>The table is damaged: its header counts %1 records but the file holds %2 records (byte %3).</source>
        <translation>テーブルが破損しています: ヘッダーのレコード数は %1 件ですが、ファイルには %2 件しかありません (バイト %3)。</translation>
    </message>
    <message>
        <source>An incomplete transaction is marked in the table's header.</source>
        <translation>テーブルのヘッダーに未完了のトランザクションが記録されています。</translation>
    </message>
    <message>
        <source>The index tag %1 uses the expression &quot;%2&quot;, which this program cannot evaluate, so it cannot keep the production index up to date.</source>
        <translation>インデックス タグ「%1」の式「%2」はこのプログラムでは評価できないため、プロダクション インデックスを更新できません。</translation>
    </message>
    <message>
        <source>%2 Its tags cannot be kept up to date; rebuild it with dbfindex --rebuild.</source>
        <translation>%2このインデックスのタグを最新の状態に保てません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>The production index %1 cannot be read.</source>
        <translation>プロダクション インデックス「%1」を読み込めません。</translation>
    </message>
    <message>
        <source>The production index %1 does not match the table; nothing was written. Rebuild it with dbfindex --rebuild.</source>
        <translation>プロダクション インデックス「%1」がテーブルの内容と一致しません。何も書き込んでいません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>The field %1 has the type '%2', which this program does not know.</source>
        <translation>フィールド「%1」の型「%2」はこのプログラムでは扱えません。</translation>
    </message>
    <message>
        <source>The memo file %1 is missing.</source>
        <translation>メモ ファイル「%1」が見つかりません。</translation>
    </message>
    <message>
        <source>The memo file %1 is damaged or cannot be read.</source>
        <translation>メモ ファイル「%1」が破損しているか、読み込めません。</translation>
    </message>
    <message>
        <source>The table file shrank while it was being opened.</source>
        <translation>テーブル ファイルが開く処理の途中で短くなりました。</translation>
    </message>
    <message>
        <source>The memo file cannot be written.</source>
        <translation>メモ ファイルに書き込めません。</translation>
    </message>
    <message>
        <source>The memo file has no header.</source>
        <translation>メモ ファイルにヘッダーがありません。</translation>
    </message>
    <message>
        <source>The field %1 holds binary or unknown data and cannot be edited here.</source>
        <translation>フィールド「%1」はバイナリまたは不明な形式のデータを含むため、ここでは編集できません。</translation>
    </message>
    <message>
        <source>A write to %1 failed and what it had written could not be put back; the table is read-only until it is opened again.</source>
        <translation>「%1」への書き込みに失敗し、書き込んだ内容を元に戻せませんでした。テーブルを開き直すまで読み取り専用です。</translation>
    </message>
    <message>
        <source>After the records its header counts, the table file ends in %1 bytes that are not whole records; records cannot be added, since that would overwrite them.</source>
        <translation>テーブル ファイルには、ヘッダーのレコード数の後に、レコードとして完全でない %1 バイトがあります。これを上書きしてしまうため、レコードを追加できません。</translation>
    </message>
    <message>
        <source>A change of the table that was cut off could not be put right: %2 was changed since, is gone, or could not be read or written. The journal %1 stays and the table is read-only; removing %1 accepts the files as they are.</source>
        <translation>途中で中断されたテーブルの変更を元に戻せませんでした。「%2」がその後変更されたか、存在しないか、読み書きできませんでした。ジャーナル「%1」は残してあり、テーブルは読み取り専用です。「%1」を削除すると、ファイルを現在のまま受け入れます。</translation>
    </message>
    <message>
        <source>A change of the table was cut off before it was complete (the journal %1 beside it says so), and what is shown may hold part of it; the next open of the table for writing puts it right.</source>
        <translation>テーブルの変更が完了する前に中断されました (同じフォルダーにあるジャーナル「%1」に記録されています)。表示内容にその変更の一部が含まれている可能性があります。次にテーブルを書き込みできる状態で開くと修復されます。</translation>
    </message>
    <message>
        <source>The table file holds %1 whole records after the records its header counts; they are shown, and adding a record will place it after them and count them in.</source>
        <translation>テーブル ファイルには、ヘッダーのレコード数を超えて %1 件の完全なレコードがあります。これらも表示しています。レコードを追加すると、その後ろに追加され、これらもレコード数に含められます。</translation>
    </message>
    <message>
        <source>The field %1 of this record could not be read in full, so it cannot be changed here.</source>
        <translation>このレコードのフィールド「%1」は内容をすべて読み取れなかったため、ここでは変更できません。</translation>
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
        <source>The table %1 was changed by another program since it was opened.</source>
        <translation>テーブル「%1」は開いた後に他のプログラムによって変更されています。</translation>
    </message>
    <message>
        <source>The record is no longer in the table file.</source>
        <translation>このレコードはテーブル ファイルにもうありません。</translation>
    </message>
    <message>
        <source>The table %1 cannot hold more records.</source>
        <translation>テーブル「%1」にはこれ以上レコードを追加できません。</translation>
    </message>
    <message>
        <source>The memo file %1 cannot hold more memos.</source>
        <translation>メモ ファイル「%1」にはこれ以上メモを追加できません。</translation>
    </message>
    <message>
        <source>The index %1 cannot grow any further.</source>
        <translation>インデックス「%1」はこれ以上大きくできません。</translation>
    </message>
    <message>
        <source>The tags of the production index %1 were changed by another program.</source>
        <translation>プロダクション インデックス「%1」のタグが他のプログラムによって変更されています。</translation>
    </message>
    <message>
        <source>The file %1 does not exist.</source>
        <translation>ファイル「%1」が存在しません。</translation>
    </message>
    <message>
        <source>You do not have permission to use %1.</source>
        <translation>「%1」を使用する権限がありません。</translation>
    </message>
    <message>
        <source>The disk that holds %1 is full.</source>
        <translation>「%1」があるディスクがいっぱいです。</translation>
    </message>
    <message>
        <source>The device that holds %1 reported a read or write error.</source>
        <translation>「%1」がある装置で読み書きのエラーが発生しました。</translation>
    </message>
    <message>
        <source>Too many files are open to use %1.</source>
        <translation>開いているファイルが多すぎるため、「%1」を使用できません。</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>「%1」は通常のファイルではありません。</translation>
    </message>
    <message>
        <source>The operating system refused to use %1.</source>
        <translation>オペレーティング システムが「%1」の使用を拒否しました。</translation>
    </message>
    <message>
        <source>a keyword has no '=' and no value.</source>
        <translation>キーワードに「=」も値もありません。</translation>
    </message>
    <message>
        <source>a value has no keyword.</source>
        <translation>値にキーワードがありません。</translation>
    </message>
    <message>
        <source>a quoted value has no closing quote.</source>
        <translation>引用符で囲んだ値が閉じられていません。</translation>
    </message>
    <message>
        <source>text follows a closing quote.</source>
        <translation>閉じ引用符の後に文字があります。</translation>
    </message>
    <message>
        <source>The table holds %1 records, more than the %2 rows this program can show: the records after the %2th row cannot be shown, and no record can be added while %2 rows are shown.</source>
        <translation>このテーブルには %1 件のレコードがあり、このプログラムで表示できる %2 行を超えています。%2 行目より後のレコードは表示できず、%2 行を表示している間はレコードを追加できません。</translation>
    </message>
    <message>
        <source>The table's %1 names the index %2, which this program cannot keep up to date; a change would leave that index behind, so the table is read-only.</source>
        <translation>テーブルの「%1」にはインデックス「%2」が記録されていますが、このプログラムではこのインデックスを最新の状態に保てません。変更するとそのインデックスと食い違うため、テーブルは読み取り専用です。</translation>
    </message>
    <message>
        <source>The table's %1 names the index %2, which is not beside the table or cannot be read; a change would leave that index behind, so the table is read-only.</source>
        <translation>テーブルの「%1」にはインデックス「%2」が記録されていますが、テーブルと同じフォルダーにないか、読み込めません。変更するとそのインデックスと食い違うため、テーブルは読み取り専用です。</translation>
    </message>
    <message>
        <source>The table's %1 names the index &quot;%2&quot;, which is not the name of a file beside the table (a folder or a drive is not allowed there), so the table is read-only.</source>
        <translation>テーブルの「%1」に記録されているインデックス名「%2」は、テーブルと同じフォルダーにあるファイルの名前ではありません (フォルダーやドライブは指定できません)。このため、テーブルは読み取り専用です。</translation>
    </message>
    <message>
        <source>The table's %1 cannot be read, so which indexes a change must keep up to date cannot be told; the table is read-only.</source>
        <translation>テーブルの「%1」を読み込めないため、変更の際に更新すべきインデックスがわかりません。テーブルは読み取り専用です。</translation>
    </message>
    <message>
        <source>The index %1 is damaged (rule %2), so it cannot be kept up to date; rebuild it with dbfindex --rebuild.</source>
        <translation>インデックス「%1」が壊れている (規則 %2) ため、最新の状態に保てません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>The index %1 does not match the table (rule %2); nothing was written. Rebuild it with dbfindex --rebuild.</source>
        <translation>インデックス「%1」がテーブルの内容と一致しません (規則 %2)。何も書き込んでいません。
dbfindex --rebuild で再作成してください。</translation>
    </message>
    <message>
        <source>No reason was given.</source>
        <translation>理由は示されていません。</translation>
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
    <name>ui::GridCorner</name>
    <message>
        <source>Because of this the table is open read-only.</source>
        <translation>このため、テーブルは読み取り専用で開いています。</translation>
    </message>
    <message>
        <source>Problems of the table file</source>
        <translation>テーブル ファイルの問題</translation>
    </message>
</context>
<context>
    <name>ui::GridModel</name>
    <message>
        <source>F2 or Enter opens the memo for editing; there Enter starts a new line, and Ctrl+Enter or Tab ends the edit. Esc undoes it.</source>
        <translation>F2 キーか Enter キーでメモを編集できます。編集中は Enter キーで改行し、Ctrl+Enter キーか Tab キーで編集を終えます。Esc キーで編集を取り消せます。</translation>
    </message>
</context>
<context>
    <name>ui::TDBGrid</name>
    <message>
        <source>Delete record?</source>
        <translation>レコードを削除しますか?</translation>
    </message>
    <message>
        <source>Discard the changes to this record and close?</source>
        <translation>このレコードへの変更を破棄して閉じますか?</translation>
    </message>
    <message>
        <source>Discard the changes to this record and load the table again?</source>
        <translation>このレコードへの変更を破棄して、テーブルを読み込み直しますか?</translation>
    </message>
</context>
</TS>