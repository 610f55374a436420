#pragma once
// Build settings of the vocabulary: the key-like constants and the host names of the maker's
// servers are not written in the source. The build passes them as compile definitions of this
// layer (vocabulary/settings.cmake); the defaults below are placeholders of the required form,
// for development builds only. These values are never logged.

#ifndef TX_SHARED_HEX_CONSTANT
#define TX_SHARED_HEX_CONSTANT "0000000000000000000000000000000000000000000000000000000000000000"
#endif

#ifndef TX_SIGNATURE_SERVER_HEX_CONSTANT
#define TX_SIGNATURE_SERVER_HEX_CONSTANT "00000000000000000000000000000000"
#endif
#ifndef TX_SIGNATURE_SERVER_KEY
#define TX_SIGNATURE_SERVER_KEY "PLACEHOLDERKEY000000"
#endif
#ifndef TX_SIGNATURE_SERVER_HOST
#define TX_SIGNATURE_SERVER_HOST "signature-server.invalid"
#endif

#ifndef TX_AD_SERVER_HEX_CONSTANT
#define TX_AD_SERVER_HEX_CONSTANT "00000000000000000000000000000000"
#endif
#ifndef TX_AD_SERVER_HOST
#define TX_AD_SERVER_HOST "ad-server.invalid"
#endif

#ifndef TX_CLOUD_SIGNATURE_SERVER_HEX_CONSTANT
#define TX_CLOUD_SIGNATURE_SERVER_HEX_CONSTANT "00000000000000000000000000000000"
#endif
#ifndef TX_CLOUD_SIGNATURE_SERVER_HOST
#define TX_CLOUD_SIGNATURE_SERVER_HOST "cloud-signature-server.invalid"
#endif
