#!/usr/bin/python3
"""Dumps a dBASE table's live records as UTF-8 TSV through python3-dbfread, an independent
reader, in the same form as our dbfdump: a line of field names, then one line per record;
numbers as the decimal text stored (after dbfread has parsed it), dates YYYY-MM-DD,
logicals true/false, blanks empty; tab, newline, CR and backslash escaped.

usage: dbfread_dump.py [--encoding ENC] FILE.dbf
Exit 0 with the dump on stdout, or 1 with dbfread's error on stderr.
"""
import datetime
import sys

from dbfread import DBF, FieldParser


class ExactNumbers(FieldParser):
    """Keeps N and F as their text so no value passes through a float, once dbfread's own
    parser has accepted it."""

    def parseN(self, field, data):
        if FieldParser.parseN(self, field, data) is None:
            return None
        return data.strip(b' \x00').decode('ascii')

    parseF = parseN


def text(value):
    if value is None:
        return ''
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bytes):
        value = value.decode('latin-1')
    return (str(value).replace('\\', '\\\\').replace('\t', '\\t')
            .replace('\n', '\\n').replace('\r', '\\r'))


def main(argv):
    encoding = None
    args = argv[1:]
    if len(args) == 3 and args[0] == '--encoding':
        encoding, args = args[1], args[2:]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    try:
        table = DBF(args[0], encoding=encoding, parserclass=ExactNumbers, char_decode_errors='strict')
        out = ['\t'.join(text(n) for n in table.field_names)]
        for record in table:
            out.append('\t'.join(text(v) for v in record.values()))
    except Exception as e:  # any refusal is reported, never a partial dump
        sys.stderr.write('%s: %s\n' % (type(e).__name__, e))
        return 1
    sys.stdout.write('\n'.join(out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
