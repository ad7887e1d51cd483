#!/usr/bin/perl
# ndx_walk.pl FILE.NDX: walks a single-key index with XBase::Index (Debian's
# libdbd-xbase-perl), an independent reader, and prints one line per key in its order: the
# record number, a tab, the key's bytes in hex (a number key as its 8-byte double).
use strict;
use warnings;
use XBase::Index;

my ($file) = @ARGV;
die "usage: ndx_walk.pl FILE.NDX\n" unless defined $file;
my $index = XBase::Index->new($file) or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
my $numeric = $index->{'key_type'};
while (my ($key, $record) = $index->fetch) {
    printf "%d\t%s\n", $record, unpack('H*', $numeric ? pack('d', $key) : $key);
}
