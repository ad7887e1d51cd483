#!/usr/bin/perl
# mdx_walk.pl FILE.MDX TAG: walks one tag of a production index with XBase::Index (Debian's
# libdbd-xbase-perl), an independent reader, and prints one line per key in its order:
# the record number, a tab, the key's bytes in hex.
use strict;
use warnings;
use XBase::Index;

my ($file, $tag) = @ARGV;
die "usage: mdx_walk.pl FILE.MDX TAG\n" unless defined $tag;
my $index = XBase::Index->new($file, tag => $tag) or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $record) = $index->fetch) {
    printf "%d\t%s\n", $record, unpack('H*', $key);
}
