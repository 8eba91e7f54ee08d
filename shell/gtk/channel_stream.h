#pragma once
// A byte channel as the body of a scheme response: a GInputStream that WebKit pulls as the page
// takes the body. It is pollable, so a read that finds nothing waits on the main loop rather
// than holding a GIO worker thread for as long as the producer is quiet (a terminal may be
// quiet for hours).

#include <gio/gio.h>

#include <memory>

#include "shell/core/channel.h"
#include "shell/core/stream_credit.h"

namespace tw::shell::gtk {

// A new stream over `reader` (a full reference). Closing or dropping it cancels the channel, so
// the producer stops when the page goes away or WebKit gives the load up. A channel that fails
// makes the read fail, so the page sees an error rather than a short body.
//
// WebKit reads the body as fast as it can and keeps what the page has not read yet, so the
// stream hands it only what `credit` allows (stream_credit.h): memory stays bounded by the
// channel's buffer and the credit window while the page pauses. The stream holds the credit,
// so its id is known for as long as the stream lives. Without a credit (a stream no page
// grants credit to) the body is read as WebKit pulls it.
GInputStream* channel_input_stream_new(std::shared_ptr<ChannelReader> reader,
                                       std::shared_ptr<StreamCredit> credit);

}  // namespace tw::shell::gtk
