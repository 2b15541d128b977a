// A JACK client that rewrites one large property of its own for as long as it is let, so that it
// is nearly always inside JACK's metadata database, holding its lock, when a test stops or kills
// it (tests/support/JackMetadataHolder.h). It writes a byte to standard output after each write.
// SIGUSR1 ends the writing after the write under way, SIGUSR2 starts it again; the client stays
// open until it is ended.
// "probe" instead opens a client and closes it: it waits while another client holds the lock.
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/session.h>
#include <jack/uuid.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <string>

int main(int argc, char** argv) {
  const bool probe = argc > 1 && std::string(argv[1]) == "probe";
  // Taken between writes only, never inside one.
  sigset_t toldSignals;
  sigemptyset(&toldSignals);
  sigaddset(&toldSignals, SIGUSR1);
  sigaddset(&toldSignals, SIGUSR2);
  if (!probe) sigprocmask(SIG_BLOCK, &toldSignals, nullptr);
  jack_client_t* client =
      jack_client_open(probe ? "tambrelix-metadata-probe" : "tambrelix-metadata-writer", JackNoStartServer, nullptr);
  if (!client) return 1;
  if (probe) return jack_client_close(client) == 0 ? 0 : 1;
  char* uuid = jack_client_get_uuid(client);
  jack_uuid_t subject;
  const bool parsed = uuid && jack_uuid_parse(uuid, &subject) == 0;
  jack_free(uuid);
  if (!parsed) return 1;
  // Writing this takes far longer than the server's notice of the change that follows each write.
  const std::string value(4 << 20, 'x');
  bool writing = true;
  for (;;) {
    const timespec now{0, 0};
    const int told = writing ? sigtimedwait(&toldSignals, nullptr, &now) : sigwaitinfo(&toldSignals, nullptr);
    if (told == SIGUSR1) writing = false;
    if (told == SIGUSR2) writing = true;
    if (!writing) continue;
    if (jack_set_property(client, subject, "tambrelix.take", value.c_str(), nullptr) != 0) return 1;
    if (write(STDOUT_FILENO, "w", 1) != 1) return 1;
  }
}
