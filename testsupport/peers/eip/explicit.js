// Explicit messages as a scanner sends them: a session with the adapter
// (unconnected messaging, no routing path), then each operation of the
// JSON list given, one JSON result line each:
//   ["get", class, instance, attribute]          -> {"ok": true, "hex": "..."}
//   ["set", class, instance, attribute, "hex"]   -> {"ok": true}
// A refusal prints {"ok": false, "error": "..."}.
const { Controller } = require('st-ethernet-ip');

const target = process.argv[2];
const operations = JSON.parse(process.argv[3] || '[]');

async function main() {
    const plc = new Controller(false);
    await plc.connect(target, Buffer.alloc(0), false);
    for (const op of operations) {
        try {
            if (op[0] === 'get') {
                const data = await plc.getAttributeSingle(op[1], op[2], op[3]);
                console.log(JSON.stringify({ ok: true, hex: Buffer.from(data).toString('hex') }));
            } else {
                await plc.setAttributeSingle(op[1], op[2], op[3], Buffer.from(op[4], 'hex'));
                console.log(JSON.stringify({ ok: true }));
            }
        } catch (e) {
            console.log(JSON.stringify({ ok: false, error: String(e && e.message ? e.message : JSON.stringify(e)) }));
        }
    }
    plc.destroy();
}

main().then(() => process.exit(0), (e) => {
    console.log(JSON.stringify({ ok: false, error: 'connect: ' + String(e && e.message ? e.message : e) }));
    process.exit(1);
});
setTimeout(() => {
    console.log(JSON.stringify({ ok: false, error: 'timed out' }));
    process.exit(1);
}, 20000);
