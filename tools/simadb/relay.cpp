/*
 * Runs one forward mapping as a single-threaded poll loop. Each round checks the state folder, the
 * stop flag and the mapping file, builds the descriptor list from the listener and the open pairs,
 * polls, accepts at most one client, moves bytes within each pair and drops finished pairs. The
 * list is read back by position, so the code after the poll depends on the order in which the list
 * was filled. The loop ends once neither a listener nor a pair is left.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Written by the SIGUSR1 handler and read by the loop; volatile sig_atomic_t is the type the
// language allows a handler to write.
volatile sig_atomic_t stopListening = 0;

void onStopListening(int)
{
    stopListening = 1;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Reads the file afresh on every call, so a change made by another process is seen in the next
// round. A missing file gives an empty list, which callers take as no mapping.
std::vector<std::string> mappingLines(const std::string &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The local port that stands in for the device socket of the mapping, or -1.
int devicePort(const std::string &stateDir, const std::string &mapping)
{
    // The first space splits the line: "ABC localabstract:demo" gives the serial ABC and the port
    // file devices/ABC/abstract/demo below the state folder.
    const std::size_t space = mapping.find(' ');
    if (space == std::string::npos) {
        return -1;
    }
    const std::string serial = mapping.substr(0, space);
    const std::string remote = mapping.substr(space + 1);
    const std::string prefix = "localabstract:";
    if (remote.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    std::ifstream in(stateDir + "/devices/" + serial + "/abstract/" + remote.substr(prefix.size()));
    int port = -1;
    // A missing file, text that is no number and a number outside 1 to 65535 all end as -1.
    if (!(in >> port) || port <= 0 || port > 65535) {
        return -1;
    }
    return port;
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is still blocking here, so the result is final when connect returns; the relay
    // switches it to non-blocking afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One relayed connection: bytes read from one side wait in its buffer until the other
// side takes them. An end of stream is passed on as a half close.
struct Side {
    int fd = -1;
    std::string pending; // read from this side, not yet written to the peer
    // End of stream or an error was seen; the loop no longer asks for input from this side.
    bool readClosed = false;
    // The half close has been sent to this side, so it is not sent again.
    bool writeShut = false;
};

// Index 0 is the accepted client and index 1 the connection to the device port; the loop finds the
// peer of side i as 1 - i.
struct Pair {
    std::array<Side, 2> side;
    bool done() const
    {
        // The buffers count too: a side may have closed while its last bytes still wait for the
        // peer.
        return side[0].readClosed && side[1].readClosed && side[0].pending.empty() && side[1].pending.empty();
    }
};

// Pair has no destructor and copying one copies only the descriptor numbers, so they must be
// closed explicitly here.
void closePair(Pair &pair)
{
    for (Side &s : pair.side) {
        if (s.fd >= 0) {
            ::close(s.fd);
            s.fd = -1;
        }
    }
}
} // namespace

int runRelay(const std::string &stateDir, int port, int listenFd)
{
    struct sigaction action { };
    action.sa_handler = onStopListening;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string mappingFile = stateDir + "/forwards/" + std::to_string(port);
    const std::string ownPid = std::to_string(::getpid());
    std::vector<Pair> pairs;
    char buffer[65536];

    // An empty or missing file gives false, a lone mapping line true, a second line with this pid
    // true, and one with another pid false, as the port then belongs to another relay.
    auto stillMapped = [&]() {
        const std::vector<std::string> lines = mappingLines(mappingFile);
        // The pid line follows once the forward command knows it; until then the mapping
        // is this relay's.
        return !lines.empty() && (lines.size() < 2 || lines[1].empty() || lines[1] == ownPid);
    };
    // Removes the mapping file only while it still belongs to this relay, so a file rewritten for
    // another process stays. The descriptor check lets the call after the loop do nothing when the
    // listener is already closed.
    auto closeListener = [&]() {
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            if (stillMapped()) {
                ::unlink(mappingFile.c_str());
            }
        }
    };

    for (;;) {
        if (!exists(stateDir)) {
            break;
        }
        if (listenFd >= 0 && (stopListening || !stillMapped())) {
            closeListener();
        }
        if (listenFd < 0 && pairs.empty()) {
            break;
        }

        // With a listener, side i of pair p lands at 1 + 2p + i, without one at 2p + i. Every side
        // gets an entry, even with no events wanted, because the reading code relies on this
        // layout.
        std::vector<pollfd> fds;
        if (listenFd >= 0) {
            fds.push_back({listenFd, POLLIN, 0});
        }
        for (Pair &pair : pairs) {
            for (int i = 0; i < 2; ++i) {
                Side &s = pair.side[i];
                Side &peer = pair.side[1 - i];
                short events = 0;
                // Once 65536 bytes wait for a slow peer, no more input is asked for, which lets
                // TCP slow the sender down.
                if (!s.readClosed && s.pending.size() < sizeof buffer) {
                    events |= POLLIN;
                }
                // Asked for only while bytes wait: an idle socket is usually writable, and poll
                // would then return at once in every round.
                if (!peer.pending.empty()) {
                    events |= POLLOUT;
                }
                fds.push_back({s.fd, events, 0});
            }
        }
        // The 200 ms limit brings the loop back to the state folder and the mapping file even when
        // no socket is active.
        const int ready = ::poll(fds.data(), fds.size(), 200);
        if (ready < 0) {
            // SIGUSR1 interrupts the wait; going back to the top checks the stop flag at once.
            if (errno == EINTR) {
                continue;
            }
            break;
        }

        std::size_t index = 0;
        if (listenFd >= 0) {
            if (fds[index].revents & POLLIN) {
                const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    // Read again for each client, so a changed first line applies to new
                    // connections while open pairs keep their target.
                    const std::vector<std::string> lines = mappingLines(mappingFile);
                    const int target = lines.empty() ? -1 : devicePort(stateDir, lines[0]);
                    const int device = target > 0 ? connectLoopback(target) : -1;
                    if (device < 0) {
                        // Nothing listens on the device's socket: accept and close at once.
                        ::close(client);
                    } else {
                        ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
                        ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK);
                        Pair pair;
                        pair.side[0].fd = client;
                        pair.side[1].fd = device;
                        pairs.push_back(pair);
                    }
                }
            }
            ++index;
        }

        // A pair accepted in this round has no poll entry yet, so the count comes from the list. A
        // listener and two pairs give 5 entries: 5 - 1 = 4, and 4 / 2 = 2 pairs are handled even
        // if a third was just added.
        const std::size_t pairCount = fds.size() - index;
        for (std::size_t p = 0; p < pairCount / 2 && p < pairs.size(); ++p) {
            Pair &pair = pairs[p];
            for (int i = 0; i < 2; ++i) {
                Side &s = pair.side[i];
                Side &peer = pair.side[1 - i];
                const short revents = fds[index + p * 2 + i].revents;
                // A writable side takes what was read from its peer. send may accept only a part;
                // the rest stays at the front of the buffer, in order.
                if ((revents & POLLOUT) && !peer.pending.empty()) {
                    const ssize_t written = ::send(s.fd, peer.pending.data(), peer.pending.size(), MSG_NOSIGNAL);
                    if (written > 0) {
                        peer.pending.erase(0, static_cast<std::size_t>(written));
                    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                        // This side cannot be written any more, so the bytes meant for it are
                        // dropped. Bytes already read from it stay buffered for the peer, and the
                        // pair is not done before they are gone.
                        peer.pending.clear();
                        peer.readClosed = true;
                        s.readClosed = true;
                    }
                }
                // A hang-up or error also leads to recv, whose result tells remaining data, end of
                // stream and a reset apart.
                if (revents & (POLLIN | POLLHUP | POLLERR)) {
                    if (!s.readClosed) {
                        const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
                        if (got > 0) {
                            s.pending.append(buffer, static_cast<std::size_t>(got));
                        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                            s.readClosed = true;
                            if (got < 0) {
                                // A reset: the whole connection is over.
                                peer.readClosed = true;
                                peer.pending.clear();
                                s.pending.clear();
                            }
                        }
                    } else if (revents & (POLLHUP | POLLERR)) {
                        // This side is gone both ways: nothing more can reach it.
                        peer.pending.clear();
                        peer.readClosed = true;
                    }
                }
                // The half close waits for the buffer to empty, or the peer would miss the last
                // bytes. The peer can still send in the other direction.
                if (s.readClosed && s.pending.empty() && !peer.writeShut && peer.fd >= 0) {
                    ::shutdown(peer.fd, SHUT_WR);
                    peer.writeShut = true;
                }
            }
        }
        for (std::size_t p = 0; p < pairs.size();) {
            if (pairs[p].done()) {
                closePair(pairs[p]);
                // Erasing moves the next pair to index p, so p advances only in the other branch.
                pairs.erase(pairs.begin() + static_cast<long>(p));
            } else {
                ++p;
            }
        }
    }

    // After a failed poll or a vanished state folder, the listener and pairs may still be open
    // here.
    closeListener();
    for (Pair &pair : pairs) {
        closePair(pair);
    }
    return 0;
}
