// Decodes the SI of a transport stream with @chinachu/aribts and prints JSON:
// service names, event names and times, logo data and the delivery frequencies.
const fs = require("fs");
const aribts = require("@chinachu/aribts");

const out = { services: {}, events: {}, logos: [], frequencies: [], areaCode: null, remoteControlKeyId: null, tot: null };
const stream = new aribts.TsStream();
const text = (buf) => new aribts.TsChar(buf).decode();
const date = (buf) => new aribts.TsDate(buf).decode().getTime();

stream.on("sdt", (pid, sdt) => {
  for (const s of sdt.services) {
    for (const d of s.descriptors) {
      if (d.descriptor_tag === 0x48) out.services[s.service_id] = text(d.service_name_char);
    }
  }
});
stream.on("eit", (pid, eit) => {
  for (const e of eit.events) {
    for (const d of e.descriptors) {
      if (d.descriptor_tag === 0x4d) {
        const list = (out.events[eit.service_id] = out.events[eit.service_id] || {});
        list[e.event_id] = { name: text(d.event_name_char), text: text(d.text_char), start: date(e.start_time) };
      }
    }
  }
});
stream.on("nit", (pid, nit) => {
  for (const ts of nit.transport_streams) {
    for (const d of ts.transport_descriptors) {
      if (d.descriptor_tag === 0xfa) {
        out.areaCode = d.area_code;
        out.frequencies = d.frequencies.map((f) => f.frequency);
      }
      if (d.descriptor_tag === 0xcd) out.remoteControlKeyId = d.remote_control_key_id;
    }
  }
});
stream.on("cdt", (pid, cdt) => {
  const m = new aribts.tsDataModule.TsDataModuleCdtLogo(cdt.data_module_byte).decode();
  const png = aribts.TsLogo.decode(m.data_byte);  // the common palette put in
  if (!out.logos.some((l) => l.download_data_id === cdt.download_data_id)) {
    out.logos.push({ download_data_id: cdt.download_data_id, logo_type: m.logo_type, logo_id: m.logo_id,
                     logo_version: m.logo_version, size: m.data_size, png: png.toString("base64") });
  }
});
stream.on("tot", (pid, tot) => { if (out.tot === null) out.tot = date(tot.JST_time); });
stream.on("finish", () => process.stdout.write(JSON.stringify(out)));
stream.resume();  // nothing reads the packets it passes on
fs.createReadStream(process.argv[2]).pipe(stream);
