#!/usr/bin/python3
"""The XDG desktop portal's file chooser as the tests need it, on a private
session bus of its own: portal_stand_in.py [options] [URI ...]

Prints "ready <bus address>" once it serves. For each OpenFile call it prints
"parent_window: <value>", "title: <value>", "option <name>: <type> <value>"
for each option and "end", then answers with the URIs given (or with the
response code given). It ends, with its bus, when its standard
input closes or on SIGTERM.

Debian's own Python, for Debian's GObject bindings.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
# No service folders: nothing else on the machine is started on this bus.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--absent", action="store_true", help="take no portal name: no portal answers")
    parser.add_argument("--version", type=int, default=4, help="the FileChooser version it states")
    parser.add_argument("--fail", action="store_true", help="answer OpenFile with an error")
    parser.add_argument("--response", type=int, default=0, help="the response code: 1 is a cancel")
    parser.add_argument("--legacy-handle", action="store_true",
                        help="ignore handle_token, as portals before it did")
    parser.add_argument("--vanish", action="store_true", help="leave the bus instead of answering")
    parser.add_argument("--on-line", action="store_true",
                        help="answer a call only for a line on standard input")
    parser.add_argument("uris", nargs="*")
    return parser.parse_args()


def say(line):
    print(line, flush=True)


# The daemon's complaint, as root, that it cannot raise its file limit is not
# shown.
def start_bus(folder):
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(folder=folder))
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--nosyslog", "--print-address",
                               "--config-file=" + config],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        sys.exit("portal_stand_in.py: the bus did not start")
    return daemon, address


def bus_call(connection, method, parameters):
    connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         method, parameters, None, Gio.DBusCallFlags.NONE, -1, None)


class Portal:
    def __init__(self, args, connection):
        self.args = args
        self.connection = connection
        self.pending = []  # (sender, handle) of the calls not answered yet
        self.answers_allowed = 0
        self.calls = 0

    def method_call(self, connection, sender, path, interface, method, parameters, invocation):
        parent, title, options = (parameters.get_child_value(i) for i in range(3))
        say("parent_window: " + parent.get_string())
        say("title: " + title.get_string())
        for i in range(options.n_children()):
            entry = options.get_child_value(i)
            value = entry.get_child_value(1).get_variant()
            say("option %s: %s %r" % (entry.get_child_value(0).get_string(),
                                          value.get_type_string(), value.unpack()))
        say("end")
        if self.args.fail:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "refused")
            return
        self.calls += 1
        token = options.lookup_value("handle_token", GLib.VariantType("s"))
        if self.args.legacy_handle or token is None:
            handle = "%s/request/legacy/call%d" % (PATH, self.calls)
        else:
            handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token.get_string())
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        self.pending.append((sender, handle))
        # The answer follows the reply, as the portal's does.
        GLib.idle_add(self.answer_pending)

    def get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", self.args.version)

    def allow_answers(self, count):
        self.answers_allowed += count
        self.answer_pending()

    def answer_pending(self):
        while self.pending and (self.answers_allowed > 0 or not self.args.on_line):
            self.answers_allowed -= 1
            self.answer(*self.pending.pop(0))
        return False

    def answer(self, sender, handle):
        if self.args.vanish:
            bus_call(self.connection, "ReleaseName", GLib.Variant("(s)", (NAME,)))
            return
        results = {}
        if self.args.response == 0:
            results["uris"] = GLib.Variant("as", self.args.uris)
        self.connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                                    GLib.Variant("(ua{sv})", (self.args.response, results)))


def main():
    args = arguments()
    loop = GLib.MainLoop()
    with tempfile.TemporaryDirectory() as folder:
        daemon, address = start_bus(folder)
        try:
            connection = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            portal = Portal(args, connection)
            if not args.absent:
                interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
                connection.register_object(PATH, interface, portal.method_call, portal.get_property, None)
                bus_call(connection, "RequestName", GLib.Variant("(su)", (NAME, 4)))  # do not queue

            def on_input(fd, condition):
                data = os.read(fd, 4096)
                if not data:
                    loop.quit()
                    return False
                portal.allow_answers(data.count(b"\n"))
                return True

            GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
            say("ready " + address)
            loop.run()
        finally:
            daemon.terminate()
            daemon.wait()


if __name__ == "__main__":
    main()
