#!/usr/bin/env python3
"""Writes a small folder of example projects that use Quelmira 1:
   make-examples.py FOLDER  (the folder is emptied first)."""
import gzip, io, os, shutil, struct, sys, zipfile

SOURCE_HEX = "56535451645277767374325F66696C65"
SOURCE_DASHED = "56535451-6452-7776-7374-325F66696C65"
SOURCE_UID = ('<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value="1448301649" />\r\n\t\t\t\t\t\t\t\t'
              '<Fields.1 Value="1683126134" />\r\n\t\t\t\t\t\t\t\t<Fields.2 Value="1936994911" />'
              '\r\n\t\t\t\t\t\t\t\t<Fields.3 Value="1718185061" />\r\n\t\t\t\t\t\t\t</Uid>')


def live_set(tracks):
    body = "".join(
        '\t\t\t<MidiTrack Id="%d">\r\n\t\t\t\t<PluginDevice>\r\n\t\t\t\t\t<Vst3PluginInfo>\r\n'
        '\t\t\t\t\t\t<Name Value="%s" />\r\n\t\t\t\t\t\t%s\r\n\t\t\t\t\t</Vst3PluginInfo>\r\n'
        '\t\t\t\t</PluginDevice>\r\n\t\t\t</MidiTrack>\r\n' % (i, name, uid)
        for i, (name, uid) in enumerate(tracks))
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<Ableton MajorVersion="5" Creator="Ableton Live 11.3">'
           '\r\n\t<LiveSet>\r\n\t\t<Tracks>\r\n' + body + '\t\t</Tracks>\r\n\t</LiveSet>\r\n</Ableton>\r\n')
    return gzip.compress(xml.encode("utf-8"), mtime=0)


def vstpreset(class_id_hex, state):
    header = b"VST3" + struct.pack("<i", 1) + class_id_hex.encode("ascii")
    chunk_list_offset = 48 + len(state)
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(state))
    return header + struct.pack("<q", chunk_list_offset) + state + chunk_list


def archive(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    return buffer.getvalue()


def main():
    folder = sys.argv[1]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "Live Sets", "Old Ideas"))
    os.makedirs(os.path.join(folder, "Bitwig"))
    os.makedirs(os.path.join(folder, "Studio One"))

    def write(relative, data):
        with open(os.path.join(folder, relative), "wb") as f:
            f.write(data)

    other = '<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value="1097155443" />\r\n\t\t\t\t\t\t\t</Uid>'
    write("Live Sets/Night Drive.als", live_set([("Quelmira", SOURCE_UID), ("Bass", other),
                                                 ("Quelmira", SOURCE_UID)]))
    write("Live Sets/Old Ideas/Sketch.als", live_set([("Quelmira", SOURCE_UID)]))
    write("Live Sets/Drums Only.als", live_set([("Drum Rack", other)]))
    write("Live Sets/Not Really A Set.als", b"<?xml version=\"1.0\"?><Ableton/>\n")

    preset = vstpreset(SOURCE_HEX, b"\x00quelmira state\x01" * 8)
    project_data = (b"BtWgProject\x00" + b"device-id=" + SOURCE_HEX.encode() + b"\x00" +
                    b"\x17" * 200 + b"plugin " + SOURCE_HEX.encode() + b"\n")
    write("Bitwig/Sunrise.bwproject", project_data + archive([
        ("plugin-states/Quelmira.vstpreset", preset), ("metadata.txt", b"Sunrise\n")]))

    device_xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<AudioSynthFolder>\n  <Attributes '
                  'name="Quelmira" classID="{%s}"/>\n</AudioSynthFolder>\n' % SOURCE_DASHED)
    write("Studio One/Ballad.song", archive([
        ("Song/song.xml", b"<Song/>\n"), ("Devices/audiosynthfolder.xml", device_xml.encode()),
        ("Presets/Synths/Quelmira.vstpreset", preset)]))


if __name__ == "__main__":
    main()
