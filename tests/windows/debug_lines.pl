#!/usr/bin/perl
# Reads a Windows program's standard error under Wine with WINEDEBUG=warn+debugstr
# and writes its debugger output as lines, followed by nothing else but the
# program's own standard error lines (Wine's other messages are dropped).
#
# Wine logs each OutputDebugStringA call as XXXX:warn:debugstr:OutputDebugStringA "text"
# (channel seh on some threads); OutputDebugStringW reaches it as the ANSI call it makes.
# and each OutputDebugStringW call twice: as OutputDebugStringW L"text", then as
# the OutputDebugStringA call it makes with the text in the ANSI code page. The
# wide form is kept, written as UTF-8, and the ANSI copy dropped.
#
# With WINEDEBUG=+pid,+loaddll each library the program's process loads (the
# first process to load a native .exe) becomes the line "loaded NAME", NAME in
# lower case, in the order loaded; other processes' libraries are dropped.
use strict;
use warnings;
use Encode qw(decode encode);
binmode STDOUT;

my $debug = '';
my $skip_copy_of;
my $program_pid;
while (my $line = <STDIN>) {
  chomp $line;
  if ($line =~ /^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(?:.*\\)?([^\\"]+)" at \S+: (\w+)$/) {
    my ($pid, $name, $kind) = ($1, lc $2, $3);
    $program_pid = $pid if !defined $program_pid && $kind eq 'native' && $name =~ /\.exe$/;
    print "loaded $name\n" if defined $program_pid && $pid eq $program_pid;
    next;
  }
  if ($line =~ /^(?:[0-9a-f]+:)?[0-9a-f]+:warn:(?:debugstr|seh):OutputDebugString([AW]) (L?)"(.*)"$/) {
    my ($kind, $text) = ($1, $3);
    my $decoded = '';
    while (length $text) {
      my $digits = $kind eq 'W' ? 4 : 2;
      if ($text =~ s/^\\x([0-9a-fA-F]{$digits})//) {
        $decoded .= chr(hex $1);
      } elsif ($text =~ s/^\\n//) { $decoded .= "\n"; }
      elsif ($text =~ s/^\\r//) { $decoded .= "\r"; }
      elsif ($text =~ s/^\\t//) { $decoded .= "\t"; }
      elsif ($text =~ s/^\\(.)//) { $decoded .= $1; }
      else { $text =~ s/^(.)//s; $decoded .= $1; }
    }
    if ($kind eq 'W') {
      $skip_copy_of = $decoded;
      my $utf8 = $decoded;
      utf8::encode($utf8);
      $debug .= $utf8;
    } elsif (defined $skip_copy_of) {
      undef $skip_copy_of;  # the ANSI copy of the wide line before
    } else {
      # ANSI text: shown as a debugger shows it, in the ANSI code page (1252 here).
      $debug .= encode('UTF-8', decode('cp1252', $decoded));
    }
    next;
  }
  next if $line =~ /^(?:[0-9a-f]{4}:)?[0-9a-f]{4}:(fixme|err|warn|trace):/;
  next if $line =~ /^X connection to .* broken/;
  print "$line\n";
}
print $debug;
