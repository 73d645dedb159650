// Reads the Identity object over a class-3 connection with the Controller
// of st-ethernet-ip (connected messaging, no route: a Forward Open to the
// message router, then Get_Attribute_Single in SendUnitData). Prints one
// JSON line with the reply data of attributes 1 to 7 in hex. Exits with 1
// on failure.
//
//   node connected_identity.js DEVICE_ADDRESS
'use strict';
const { Controller } = require('st-ethernet-ip');

async function main() {
    const plc = new Controller(true);
    await plc.connect(process.argv[2], Buffer.alloc(0), false);
    const out = { connected_messaging: plc.connectedMessaging };
    const names = ['vendor', 'device_type', 'product_code', 'revision', 'status', 'serial', 'name'];
    for (let attribute = 1; attribute <= 7; ++attribute) {
        const data = await plc.getAttributeSingle(0x01, 1, attribute);
        out[names[attribute - 1]] = data.toString('hex');
    }
    console.log(JSON.stringify(out));
    await plc.disconnect();
    process.exit(0);
}

main().catch((err) => {
    console.error(String((err && err.message) || err));
    process.exit(1);
});
