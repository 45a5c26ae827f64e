#!/usr/bin/env python3
"""syncthing-pair.py WORKDIR FOLDER_A FOLDER_B

Makes two Syncthing homes under WORKDIR (st-a, st-b), each knowing the other
and sharing one folder (FOLDER_A on the first, FOLDER_B on the second), that
speak only on 127.0.0.1: no discovery, no relays, no NAT, no usage report, no
upgrade. Prints the two homes' GUI addresses, one a line.
"""
import socket
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

work = Path(sys.argv[1])
folders = [Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


homes = [work / "st-a", work / "st-b"]
ids = []
for home in homes:
    subprocess.run(["syncthing", "generate", "--home", str(home), "--no-default-folder",
                    "--skip-port-probing"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    ids.append(subprocess.run(["syncthing", "serve", "--home", str(home), "--device-id"],
                              check=True, capture_output=True, text=True).stdout.strip())

listen = [free_port(), free_port()]
gui = [free_port(), free_port()]
for me, home in enumerate(homes):
    other = 1 - me
    path = home / "config.xml"
    tree = ET.parse(path)
    root = tree.getroot()
    for old in root.findall("folder") + root.findall("device"):
        root.remove(old)
    folder = ET.SubElement(root, "folder", {
        "id": "memos", "label": "memos", "path": str(folders[me]), "type": "sendreceive",
        "rescanIntervalS": "3600", "fsWatcherEnabled": "true", "fsWatcherDelayS": "1",
        "ignorePerms": "false", "autoNormalize": "true"})
    for device in ids:
        ET.SubElement(folder, "device", {"id": device})
    ET.SubElement(folder, "minDiskFree", {"unit": "%"}).text = "0"
    for number, device in enumerate(ids):
        element = ET.SubElement(root, "device", {
            "id": device, "name": "st-" + "ab"[number], "compression": "metadata",
            "introducer": "false"})
        ET.SubElement(element, "address").text = (
            "tcp://127.0.0.1:%d" % listen[number] if number != me else "dynamic")
        ET.SubElement(element, "autoAcceptFolders").text = "false"
    g = root.find("gui")
    g.set("enabled", "true")
    g.set("tls", "false")
    g.find("address").text = "127.0.0.1:%d" % gui[me]
    options = root.find("options")

    def setopt(name, value):
        node = options.find(name)
        if node is None:
            node = ET.SubElement(options, name)
        node.text = value

    for node in options.findall("listenAddress"):
        options.remove(node)
    ET.SubElement(options, "listenAddress").text = "tcp://127.0.0.1:%d" % listen[me]
    for node in options.findall("globalAnnounceServer"):
        options.remove(node)
    setopt("globalAnnounceEnabled", "false")
    setopt("localAnnounceEnabled", "false")
    setopt("relaysEnabled", "false")
    setopt("natEnabled", "false")
    setopt("urAccepted", "-1")
    setopt("urSeen", "3")
    setopt("autoUpgradeIntervalH", "0")
    setopt("crashReportingEnabled", "false")
    setopt("startBrowser", "false")
    setopt("announceLANAddresses", "false")
    tree.write(path)
    folders[me].mkdir(parents=True, exist_ok=True)
    (folders[me] / ".stfolder").mkdir(exist_ok=True)
    print("127.0.0.1:%d" % gui[me])
