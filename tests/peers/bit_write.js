// Writes bits with the Controller of st-ethernet-ip: bit N of an integer tag
// ("NAME.N") and a BOOL tag, each set and then cleared, read back after
// each write. Prints one JSON line with what was read; exits with 1 on
// failure.
//
//   node bit_write.js CONTROLLER_ADDRESS CONNECTED(0|1) INTEGER_TAG BIT BOOL_TAG
'use strict';
const { Controller, Tag } = require('st-ethernet-ip');

async function readBack(plc, name) {
    const tag = new Tag(name);
    await plc.readTag(tag);
    return tag.value;
}

async function main() {
    const [address, connected, integer, bit, flag] = process.argv.slice(2);
    const plc = new Controller(connected === '1');
    await plc.connect(address, 0, false);
    const seen = {};
    const bitName = `${integer}.${bit}`;
    for (const [name, key] of [[bitName, 'bit'], [flag, 'bool']]) {
        const tag = new Tag(name);
        await plc.readTag(tag);
        seen[`${key}_before`] = tag.value;
        tag.value = true;
        await plc.writeTag(tag);
        seen[`${key}_set`] = await readBack(plc, name);
        seen[`${key}_integer_set`] = key === 'bit' ? await readBack(plc, integer) : undefined;
        tag.value = false;
        await plc.writeTag(tag);
        seen[`${key}_cleared`] = await readBack(plc, name);
    }
    seen.integer = await readBack(plc, integer);
    console.log(JSON.stringify(seen));
    plc.destroy();
    process.exit(0);
}

main().catch((err) => {
    console.error(String((err && err.message) || err));
    process.exit(1);
});
