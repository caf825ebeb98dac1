#!/usr/bin/perl
# A loopback SNPP server for the tests, on Net::SNPP::Server.
#
# Prints "PORT <n>" once listening, appends one line per page sent to --out
# (pager ID and message, each base64, separated by a tab), and runs until its
# standard input closes. --refuse-page ID answers PAGE for that ID with 550.
use strict;
use warnings;
use Getopt::Long;
use IO::Select;
use MIME::Base64;
use Socket;
use Net::SNPP::Server;

my $out;
my @refused;
GetOptions('out=s' => \$out, 'refuse-page=s' => \@refused) or die "bad options\n";
die "--out is required\n" unless defined $out;
my %refused = map { $_ => 1 } @refused;

my $server = Net::SNPP::Server->new(Port => 0, BindTo => '127.0.0.1', Timeout => 20);
$server->callback('write_log', sub { });
# Any pager ID except the refused ones (the default wants 7 digits or more).
$server->callback('validate_pager_id', sub { return $refused{$_[0]} ? undef : $_[0]; });
$server->callback('process_page', sub {
    my ($pager, $page, $results) = @_;
    open(my $fh, '>>', $out) or die "cannot write $out: $!";
    print $fh encode_base64($pager->[0], '') . "\t" . encode_base64($page->{mess}, '') . "\n";
    close($fh);
    push(@$results, [$pager, $page]);
    return 1;
});

my ($port) = sockaddr_in(getsockname($server->socket()));
$| = 1;
print "PORT $port\n";

my $select = IO::Select->new($server->socket(), \*STDIN);
while (1) {
    for my $ready ($select->can_read()) {
        if ($ready == \*STDIN) {
            my $buf;
            exit 0 if !sysread(STDIN, $buf, 4096);
            next;
        }
        my $client = $server->client();
        $server->handle_client($client);
        close($client);
    }
}
