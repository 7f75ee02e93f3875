#pragma once
// This process's TCP connections to a port of the loopback, as the kernel
// lists them: a test that stops a transfer sees it end where it acts, its
// own connection closing, whatever the peer noticed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace korvanta::test {

// This process's sockets whose peer is `port` on IPv4, read from the socket
// table and its own descriptors.
inline int connections_to(int port) {
    std::set<std::string> inodes;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    char peer_port[8] = {};
    std::snprintf(peer_port, sizeof peer_port, ":%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (remote.ends_with(peer_port) && inode != "0") inodes.insert("socket:[" + inode + "]");
    }
    int open = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        if (inodes.contains(std::filesystem::read_symlink(it->path(), link_ec).string())) ++open;
    }
    return open;
}

}  // namespace korvanta::test
